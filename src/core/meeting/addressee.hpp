#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The addressee a user message keeps in the history and its saved form: "all", or the names the
// line named, joined with ",". The replay of a saved conversation reads it back with the split.
//
//   message.addressee = join_addressee(parsed.target.names);
//   if (*message.addressee != kAllAddressee) for (auto& name : split_addressee(*message.addressee)) ...
namespace zarn::core::meeting {

inline constexpr std::string_view kAllAddressee = "all";

std::string join_addressee(std::span<const std::string> names);
// Every name between the commas, in order; the inverse of join_addressee.
std::vector<std::string> split_addressee(std::string_view addressee);

}  // namespace zarn::core::meeting
