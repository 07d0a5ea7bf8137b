#pragma once

// The C interface between zarn and its highlighting plugin, a shared object beside the
// executable. Plain C so that no Qt or C++ library type crosses it; the host opens the object
// with dlopen and resolves one symbol:
//
//   auto get = reinterpret_cast<ZarnHighlightApiFn>(dlsym(handle, ZARN_HIGHLIGHT_ENTRY));
//   const ZarnHighlightApi* api = get();
//   if (api->abi_version != ZARN_HIGHLIGHT_ABI_VERSION || api->open(log, nullptr) != 0) ...
//   int32_t rust = api->find_syntax("rs", 2, ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
//   ZarnHighlightState* state = api->state_new(rust);
//   api->state_line(state, "fn main() {}", 12, sink, &pieces);
//   api->state_free(state);

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// File name of the plugin, looked for in the directory of the running executable.
#define ZARN_HIGHLIGHT_PLUGIN_FILE "zarn_highlight.so"
#define ZARN_HIGHLIGHT_ENTRY "zarn_highlight_api"
#define ZARN_HIGHLIGHT_ABI_VERSION 3u

enum {
  ZARN_HIGHLIGHT_BOLD = 1,
  ZARN_HIGHLIGHT_ITALIC = 2,
  ZARN_HIGHLIGHT_UNDERLINE = 4,
};

enum {
  // A file extension first, else a definition name.
  ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME = 0,
  ZARN_HIGHLIGHT_FIND_EXTENSION = 1,
};

enum {
  ZARN_HIGHLIGHT_LOG_DEBUG = 0,
  ZARN_HIGHLIGHT_LOG_INFO = 1,
  ZARN_HIGHLIGHT_LOG_WARN = 2,
  ZARN_HIGHLIGHT_LOG_ERROR = 3,
};

// One coloured piece of a line. Offsets are UTF-8 bytes into the text given to state_line.
typedef struct ZarnHighlightPiece {
  uint32_t offset;
  uint32_t length;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t flags;  // ZARN_HIGHLIGHT_BOLD | ITALIC | UNDERLINE
} ZarnHighlightPiece;

typedef struct ZarnHighlightState ZarnHighlightState;

// Messages of the highlighter's libraries; the text is valid for the call only.
typedef void (*ZarnHighlightLogFn)(void* context, int level, const char* message, size_t length);
// The pieces of one line, in order, covering it without gaps.
typedef void (*ZarnHighlightPiecesFn)(void* context, const ZarnHighlightPiece* pieces, size_t count);

typedef struct ZarnHighlightApi {
  uint32_t abi_version;
  // Name of the one theme the plugin colours with.
  const char* theme_name;
  // Loads the definitions once and routes library messages to `log`; 0 on success. Every other
  // call needs a successful open first.
  int (*open)(ZarnHighlightLogFn log, void* log_context);
  // A definition id, or -1 when none matches. ASCII case is ignored.
  int32_t (*find_syntax)(const char* token, size_t length, int mode);
  // The definition's name, valid while the plugin stays loaded; NULL for an unknown id.
  const char* (*syntax_name)(int32_t syntax);
  // A fresh line-to-line state for the definition; NULL for an unknown id. Any thread may make
  // states, each of its own after a successful open on one; a state is used, cloned and freed
  // only on the thread that made it.
  ZarnHighlightState* (*state_new)(int32_t syntax);
  // Highlights the next line (UTF-8; invalid bytes are taken as U+FFFD) and calls `sink` once;
  // 0 on success, nonzero when the line could not be highlighted.
  int (*state_line)(ZarnHighlightState* state, const char* text, size_t length,
                    ZarnHighlightPiecesFn sink, void* sink_context);
  void (*state_free)(ZarnHighlightState* state);
  // A copy that goes on from where `state` is, without changing it; NULL when out of memory.
  ZarnHighlightState* (*state_clone)(const ZarnHighlightState* state);
} ZarnHighlightApi;

typedef const ZarnHighlightApi* (*ZarnHighlightApiFn)(void);

#ifdef __cplusplus
}
#endif
