// The llm subsystem; its parts are added file by file.
namespace zarn::llm {}
