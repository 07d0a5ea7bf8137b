/*
 * Joins the config types to the generic TOML reader through two overload sets, one giving an
 * enum's allowed texts and one giving a record's field description. std::type_identity carries the
 * type as an empty tag, so an overload is chosen without creating a record.
 */
#pragma once

// How the settings records are read from TOML: one description per record, found by the reader
// through argument-dependent lookup.

#include <span>
#include <string_view>
#include <type_traits>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "platform/toml/reader.hpp"

namespace zarn::config {

// Takes part only for types whose EnumTexts has `texts`; others drop out of overload resolution.
// The span views that list without copying it.
template <typename E>
  requires requires { EnumTexts<E>::texts; }
std::span<const std::string_view> toml_enum_texts(std::type_identity<E>) {
  return EnumTexts<E>::texts;
}

namespace toml = platform::toml;

const toml::RecordReader<RetryConfig>& toml_reader(std::type_identity<RetryConfig>);
const toml::RecordReader<UserSettings>& toml_reader(std::type_identity<UserSettings>);
const toml::RecordReader<RawSettings>& toml_reader(std::type_identity<RawSettings>);
const toml::RecordReader<SamplingConfig>& toml_reader(std::type_identity<SamplingConfig>);
const toml::RecordReader<AgentConfig>& toml_reader(std::type_identity<AgentConfig>);
const toml::RecordReader<ProviderConfig>& toml_reader(std::type_identity<ProviderConfig>);
const toml::RecordReader<McpServerConfig>& toml_reader(std::type_identity<McpServerConfig>);
const toml::RecordReader<SkillsConfig>& toml_reader(std::type_identity<SkillsConfig>);
const toml::RecordReader<PermissionRule>& toml_reader(std::type_identity<PermissionRule>);
const toml::RecordReader<UserConfig>& toml_reader(std::type_identity<UserConfig>);
const toml::RecordReader<ProjectConfig>& toml_reader(std::type_identity<ProjectConfig>);

}  // namespace zarn::config
