# Every outside library, found once. Debian packages; names as scripts/install-deps installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(date REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

# The small libraries are linked statically: every shared library the program maps costs each
# start in the loader (relocations, symbol look-ups, page faults), also for `zarn --version`.
# fmt ships no .a on Debian, so it is compiled in header-only.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
find_library(ZARN_YAML_CPP_STATIC NAMES libyaml-cpp.a REQUIRED)
add_library(yaml-cpp STATIC IMPORTED)
set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${ZARN_YAML_CPP_STATIC})
# The archive in place of the shared library a pkg-config target names; `extra` are what the
# archive needs in turn.
function(zarn_link_static target module archive)
  find_library(ZARN_${module}_STATIC NAMES ${archive} HINTS ${${module}_LIBRARY_DIRS} REQUIRED)
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ZARN_${module}_STATIC};${ARGN}")
endfunction()
zarn_link_static(PkgConfig::RE2 RE2 libre2.a Threads::Threads)
zarn_link_static(PkgConfig::UTF8PROC UTF8PROC libutf8proc.a)
zarn_link_static(PkgConfig::GUMBO GUMBO libgumbo.a)
zarn_link_static(PkgConfig::CMARK_GFM CMARK_GFM libcmark-gfm.a)
# The table and strikethrough extensions ship without a .pc file; they sit beside libcmark-gfm.
find_library(ZARN_CMARK_GFM_EXTENSIONS_STATIC NAMES libcmark-gfm-extensions.a HINTS ${CMARK_GFM_LIBRARY_DIRS}
             REQUIRED)
add_library(zarn_cmark_gfm_extensions STATIC IMPORTED)
set_target_properties(zarn_cmark_gfm_extensions PROPERTIES
  IMPORTED_LOCATION ${ZARN_CMARK_GFM_EXTENSIONS_STATIC}
  INTERFACE_LINK_LIBRARIES PkgConfig::CMARK_GFM)
# Only the highlighting plugin links it (Qt behind it); the program opens the plugin with dlopen.
if(NOT ZARN_FUZZ)
  find_package(KF5SyntaxHighlighting REQUIRED)
endif()
if(ZARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(ZARN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
