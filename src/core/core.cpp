// The core subsystem; its parts are added file by file.
namespace zarn::core {}
