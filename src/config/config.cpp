// The config subsystem; its parts are added file by file.
namespace zarn::config {}
