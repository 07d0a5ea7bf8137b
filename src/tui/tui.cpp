// The tui subsystem; its parts are added file by file.
namespace zarn::tui {}
