#include "lib/dispatcher.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "commands/files/files.h"
#include "core/runtime.h"
#include "minecraft/servers_dat.h"

namespace corvalith::lib {
namespace {

std::string expected_name(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::Flag: return "a boolean";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::Settings: return "struct Settings";
    case ArgType::AccountsData: return "struct AccountsData";
    case ArgType::AccountType: return "string or map";
    case ArgType::FileFilters:
    case ArgType::PartnerServers: return "a sequence";
    case ArgType::JsonValue: return "any valid JSON value";
  }
  return "a value";
}

constexpr std::string_view kAccountTypes[] = {"MICROSOFT", "OFFLINE"};

// An enumeration given as a string, or as a map of one variant name to null.
Result<std::string> read_account_type(const jr::Node& v) {
  std::string name;
  if (v.kind == jr::Node::Kind::String) {
    name = v.text;
  } else if (v.kind == jr::Node::Kind::Object) {
    if (v.members.size() != 1) return fail(jr::at(v, "invalid value: map, expected map with a single key"));
    name = v.members[0].key;
  } else {
    return fail(jr::at(v, fmt::format("invalid type: {}, expected string or map", jr::describe(v))));
  }
  bool known = false;
  for (auto t : kAccountTypes) known = known || t == name;
  if (!known) return fail("unknown variant `{}`, expected `MICROSOFT` or `OFFLINE`", name);
  if (v.kind == jr::Node::Kind::Object && v.members[0].value->kind != jr::Node::Kind::Null) {
    const jr::Node& inner = *v.members[0].value;
    return fail(jr::at(inner, fmt::format("invalid type: {}, expected unit variant", jr::describe(inner))));
  }
  return name;
}

Status check_value(const ArgSpec& spec, const jr::Node& v, const Registry& registry) {
  switch (spec.type) {
    case ArgType::Text: CV_TRY(jr::read_string(v)); return {};
    case ArgType::Flag: CV_TRY(jr::read_bool(v)); return {};
    case ArgType::U16: CV_TRY(jr::read_unsigned(v, UINT16_MAX, "u16")); return {};
    case ArgType::U32: CV_TRY(jr::read_unsigned(v, UINT32_MAX, "u32")); return {};
    case ArgType::U64: CV_TRY(jr::read_unsigned(v, UINT64_MAX, "u64")); return {};
    case ArgType::AccountType: CV_TRY(read_account_type(v)); return {};
    case ArgType::FileFilters: CV_TRY(commands::files::read_file_filters(v)); return {};
    case ArgType::PartnerServers: CV_TRY(minecraft::read_partner_servers(v)); return {};
    case ArgType::Settings:
    case ArgType::AccountsData: {
      if (const RecordCheck* check = registry.record_check(spec.type)) return (*check)(v);
      if (v.kind != jr::Node::Kind::Object && v.kind != jr::Node::Kind::Array)
        return fail("invalid type: {}, expected {}", jr::describe(v), expected_name(spec.type));
      return {};
    }
    case ArgType::JsonValue:
      return {};
  }
  return {};
}

void answer(const Call& call, Result<Json> result) {
  if (!result) {
    call.respond(false, to_compact(Json(result.error())));
    return;
  }
  call.respond(true, to_compact(*result));
}

void run(const CommandEntry& entry, const Call& call, const Registry& registry) {
  auto args = read_args(entry, call, registry);
  if (!args) {
    answer(call, std::move(args).take_error());
    return;
  }
  const Handler* h = registry.handler(entry.name);
  if (!h) {
    answer(call, fail("Command {} is not built yet", entry.name));
    return;
  }
  answer(call, (*h)(*args, call.context));
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Result<Args> read_args(const CommandEntry& entry, const Call& call, const Registry& registry) {
  Args args;
  // The payload is a JSON value as the shell hands it over: duplicate keys keep the last
  // value, and messages carry no position.
  jr::NodePtr root;
  if (const auto* text = std::get_if<std::string>(&call.payload)) {
    if (auto parsed = parse_json(*text)) root = jr::from_json(*parsed);
  }
  for (const ArgSpec& spec : entry.args) {
    auto refuse = [&](const std::string& cause) {
      return fail("invalid args `{}` for command `{}`: {}", spec.key, entry.name, cause);
    };
    if (std::holds_alternative<std::vector<uint8_t>>(call.payload))
      return refuse(fmt::format(
          "command {} expected a value for key {} but the IPC call used a bytes payload",
          entry.name, spec.key));
    const jr::Node* v = nullptr;
    if (root && root->kind == jr::Node::Kind::Object) v = root->find(spec.key);
    if (!v) {
      if (spec.optional) continue;
      return refuse(fmt::format("command {} missing required key {}", entry.name, spec.key));
    }
    if (v->kind == jr::Node::Kind::Null && spec.optional) continue;
    if (v->kind == jr::Node::Kind::Null && spec.type != ArgType::JsonValue)
      return refuse(fmt::format("invalid type: null, expected {}", expected_name(spec.type)));
    if (auto st = check_value(spec, *v, registry); !st) return refuse(st.error());
    if (spec.type == ArgType::AccountType && v->kind != jr::Node::Kind::String) {
      // The handler reads the variant as text whichever form it came in.
      auto name = std::make_shared<jr::Node>();
      name->kind = jr::Node::Kind::String;
      name->text = *read_account_type(*v);
      args.set(spec.key, std::move(name));
      continue;
    }
    // Keep the member's tree; share ownership with the root so the node stays alive.
    args.set(spec.key, jr::NodePtr(root, v));
  }
  return args;
}

bool dispatch(Call call, const Registry& registry) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  const bool blocking = registry.runs_blocking(entry->name);
  if (entry->kind == Kind::AtOnce && !blocking) {
    run(*entry, call, registry);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  auto work = [entry, shared, &registry] { run(*entry, *shared, registry); };
  if (blocking) {
    runtime::spawn_blocking(std::move(work));
  } else {
    runtime::spawn(std::move(work));
  }
  return true;
}

}  // namespace corvalith::lib
