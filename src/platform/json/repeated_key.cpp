/*
 * Finds the first key that some object of a JSON text holds twice. The text is read twice:
 * parse_json decides whether it is a document at all, then a SAX pass, which sees each key before
 * any merging, feeds the finder. Its callbacks keep a stack of key sets, one per open object.
 */
#include "platform/json/repeated_key.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>
#include <vector>

#include "platform/json/json.hpp"

namespace zarn::platform::json {
namespace {

// Keeps the keys of every open object and the first one seen twice in the same object.
class RepeatedKeyFinder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> repeated;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!open_.empty() && !open_.back().insert(key).second && !repeated) repeated = key;
    return true;
  }
  bool end_object() override {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::unordered_set<std::string>> open_;
};

}  // namespace

std::optional<std::string> first_repeated_key(std::string_view text) {
  // The depth bound is parse_json's: what it refuses is no document here either.
  if (!parse_json(text)) return std::nullopt;
  RepeatedKeyFinder finder;
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &finder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return finder.repeated;
}

}  // namespace zarn::platform::json
