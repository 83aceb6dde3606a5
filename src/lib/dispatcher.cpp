#include "lib/dispatcher.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <memory>

#include "core/runtime.h"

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
    case ArgType::AccountType: return "variant identifier";
    case ArgType::FileFilters:
    case ArgType::PartnerServers: return "a sequence";
    case ArgType::JsonValue: return "any valid JSON value";
  }
  return "a value";
}

Status check_object_fields(const jr::Node& n, std::string_view record,
                           const std::vector<std::pair<std::string, ArgType>>& fields) {
  if (n.kind != jr::Node::Kind::Object)
    return fail("invalid type: {}, expected struct {}", jr::describe(n), record);
  jr::ObjectReader r(n, "struct " + std::string(record));
  // Values are only checked here; the handler reads them again from the tree.
  for (const auto& [key, type] : fields) {
    r.custom(key, true, [type = type](const jr::Node& v) -> Status {
      if (type == ArgType::Text) return jr::read_string(v).ok() ? Status{} : fail(jr::read_string(v).error());
      if (type == ArgType::U16) {
        auto x = jr::read_unsigned(v, 65535, "u16");
        if (!x) return std::move(x).take_error();
        return {};
      }
      // list of strings
      auto l = jr::read_list<std::string>(v, [](const jr::Node& e) { return jr::read_string(e); });
      if (!l) return std::move(l).take_error();
      return {};
    });
  }
  return r.finish();
}

Status check_value(const ArgSpec& spec, const jr::Node& v, const Registry& registry) {
  switch (spec.type) {
    case ArgType::Text: {
      auto r = jr::read_string(v);
      if (!r) return std::move(r).take_error();
      return {};
    }
    case ArgType::Flag: {
      auto r = jr::read_bool(v);
      if (!r) return std::move(r).take_error();
      return {};
    }
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64: {
      uint64_t max = spec.type == ArgType::U16   ? 65535u
                     : spec.type == ArgType::U32 ? 4294967295u
                                                 : UINT64_MAX;
      auto r = jr::read_unsigned(v, max, expected_name(spec.type));
      if (!r) return std::move(r).take_error();
      return {};
    }
    case ArgType::AccountType: {
      if (v.kind != jr::Node::Kind::String)
        return fail("invalid type: {}, expected {}", jr::describe(v), expected_name(spec.type));
      if (v.text != "MICROSOFT" && v.text != "OFFLINE")
        return fail("unknown variant `{}`, expected `MICROSOFT` or `OFFLINE`", v.text);
      return {};
    }
    case ArgType::FileFilters:
    case ArgType::PartnerServers: {
      const bool filters = spec.type == ArgType::FileFilters;
      auto l = jr::read_list<bool>(v, [&](const jr::Node& e) -> Result<bool> {
        auto st = filters ? check_object_fields(e, "FileFilter",
                                                {{"name", ArgType::Text},
                                                 {"extensions", ArgType::FileFilters}})
                          : check_object_fields(e, "PartnerServerInfo",
                                                {{"name", ArgType::Text},
                                                 {"ip", ArgType::Text},
                                                 {"port", ArgType::U16}});
        if (!st) return std::move(st).take_error();
        return true;
      });
      if (!l) return std::move(l).take_error();
      return {};
    }
    case ArgType::Settings:
    case ArgType::AccountsData: {
      if (const RecordCheck* check = registry.record_check(spec.type)) return (*check)(v);
      if (v.kind != jr::Node::Kind::Object)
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
    call.respond(false, Json(result.error()).dump());
    return;
  }
  std::string text;
  try {
    text = result->dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    call.respond(false, Json(std::string(e.what())).dump());
    return;
  }
  call.respond(true, std::move(text));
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
  jr::NodePtr root;
  if (const auto* text = std::get_if<std::string>(&call.payload)) {
    auto parsed = jr::parse(*text);
    if (parsed) root = *parsed;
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
    // Keep the member's tree; share ownership with the root so the node stays alive.
    args.set(spec.key, jr::NodePtr(root, v));
  }
  return args;
}

bool dispatch(Call call, const Registry& registry) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->kind == Kind::AtOnce) {
    run(*entry, call, registry);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  runtime::spawn([entry, shared, &registry] { run(*entry, *shared, registry); });
  return true;
}

}  // namespace corvalith::lib
