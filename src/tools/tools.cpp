// The tools subsystem; its parts are added file by file.
namespace zarn::tools {}
