#include "tools/tool.hpp"

namespace zarn::tools {

std::string ToolError::message() const {
  switch (kind) {
    case Kind::ExecutionFailed:
      return "tool execution failed: " + detail;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::InvalidArguments:
      return "invalid arguments: " + detail;
  }
  return detail;
}

}  // namespace zarn::tools
