#include "cli/json_out.h"

#include <cstdio>

namespace upg::cli {

nlohmann::json ResultObject(const std::string& command, ResultCode result, int exitStatus) {
  const auto text = MessageText(result);
  return {{"command", command},
          {"result", result},
          {"text", text ? *text : ""},
          {"exitStatus", exitStatus}};
}

void PrintJson(const nlohmann::json& object) {
  // Texts from the box or from files may hold bytes that are not UTF-8;
  // they are replaced rather than ending the output with an exception.
  const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace upg::cli
