#include "lib/dispatcher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/json_repair.h"
#include "core/log.h"
#include "core/runtime.h"

namespace corvalith::lib {
namespace {

std::string expected_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "a string";
    case ArgType::Flag:
      return "a boolean";
    case ArgType::U16:
      return "u16";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::Settings:
      return "struct Settings";
    case ArgType::AccountsData:
      return "struct AccountsData";
    case ArgType::AccountType:
      return "string or map";
    case ArgType::FileFilters:
    case ArgType::PartnerServers:
      return "a sequence";
    case ArgType::JsonValue:
      return "any valid JSON value";
  }
  return "a value";
}

// The value the handler reads, or the cause of the refusal.
Result<jr::NodePtr> check_value(const ArgSpec& spec, const jr::NodePtr& v, const Registry& registry) {
  switch (spec.type) {
    case ArgType::Text:
      CV_TRY(jr::read_string(*v));
      return v;
    case ArgType::Flag:
      CV_TRY(jr::read_bool(*v));
      return v;
    case ArgType::U16:
      CV_TRY(jr::read_unsigned(*v, UINT16_MAX, "u16"));
      return v;
    case ArgType::U32:
      CV_TRY(jr::read_unsigned(*v, UINT32_MAX, "u32"));
      return v;
    case ArgType::U64:
      CV_TRY(jr::read_unsigned(*v, UINT64_MAX, "u64"));
      return v;
    case ArgType::JsonValue:
      CV_TRY(jr::within_depth(*v));
      return v;
    case ArgType::Settings:
    case ArgType::AccountsData:
    case ArgType::AccountType:
    case ArgType::FileFilters:
    case ArgType::PartnerServers:
      break;  // checked by the subsystem that owns the type
  }
  if (const ArgCheck* check = registry.arg_check(spec.type)) return (*check)(v);
  if (v->kind != jr::Node::Kind::Object && v->kind != jr::Node::Kind::Array)
    return fail("invalid type: {}, expected {}", jr::describe(*v), expected_name(spec.type));
  return v;
}

// Echoed strings are cut to this many bytes before a refusal shows them.
constexpr size_t kEchoBytes = 100;

size_t utf8_boundary_before(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// A copy of the value whose long strings are cut, for a refusal that echoes them.
jr::NodePtr clip_strings(const jr::Node& n) {
  auto out = std::make_shared<jr::Node>(n);
  if (n.kind == jr::Node::Kind::String && n.text.size() > kEchoBytes)
    out->text = n.text.substr(0, utf8_boundary_before(n.text, kEchoBytes)) + "…";
  for (auto& item : out->items) item = clip_strings(*item);
  for (auto& m : out->members) m.value = clip_strings(*m.value);
  return out;
}

std::string rejection_json(std::string text) { return to_compact(Json(cut_rejection(std::move(text)))); }

std::string failed_text(std::string_view command, std::string_view cause) {
  return fmt::format("Command {} failed: {}", command, cause);
}

// The one answer of a call: whatever the handler or the argument reader does, including
// throwing, ends here in a value or a rejection.
void run(const CommandEntry& entry, const Call& call, const Registry& registry) {
  bool ok = false;
  std::string json;
  try {
    auto args = read_args(entry, call, registry);
    if (!args) {
      json = rejection_json(args.error());
    } else if (const Handler* h = registry.handler(entry.name)) {
      auto result = (*h)(*args, call.context);
      ok = result.ok();
      json = ok ? to_compact(*result) : rejection_json(result.error());
    } else if (const AsyncHandler* a = registry.async_handler(entry.name)) {
      Reply reply(std::string(entry.name), call.respond);
      try {
        (*a)(*args, call.context, reply);
      } catch (const std::exception& e) {
        log::error("corvalith_lib", "Command {} failed: {}", entry.name, e.what());
        reply(fail(failed_text(entry.name, e.what())));
      }
      return;  // answered through the reply, now or later
    } else if (const TextHandler* t = registry.text_handler(entry.name)) {
      auto result = (*t)(*args, call.context);
      ok = result.ok();
      json = ok ? std::move(result).value() : rejection_json(result.error());
    } else {
      json = rejection_json(fmt::format("Command {} is not built yet", entry.name));
    }
  } catch (const std::exception& e) {
    ok = false;
    json = rejection_json(fmt::format("Command {} failed: {}", entry.name, e.what()));
    log::error("corvalith_lib", "Command {} failed: {}", entry.name, e.what());
  } catch (...) {
    ok = false;
    json = rejection_json(fmt::format("Command {} failed: {}", entry.name, "unknown exception"));
    log::error("corvalith_lib", "Command {} failed: unknown exception", entry.name);
  }
  call.respond(ok, std::move(json));
}

}  // namespace

struct Reply::State {
  std::string command;
  std::function<void(bool, std::string)> respond;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string json) {
    if (answered.exchange(true)) return;
    respond(ok, std::move(json));
  }
  ~State() {
    if (!answered) answer(false, rejection_json(failed_text(command, "the task ended without an answer")));
  }
};

Reply::Reply(std::string command, std::function<void(bool ok, std::string json)> respond)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->respond = std::move(respond);
}

void Reply::operator()(Result<Json> result) const {
  if (state_->answered) return;
  if (!result) return state_->answer(false, rejection_json(result.error()));
  std::string json;
  try {
    json = to_compact(*result);
  } catch (const std::exception& e) {
    return state_->answer(false, rejection_json(failed_text(state_->command, e.what())));
  }
  state_->answer(true, std::move(json));
}

bool Reply::answered() const { return state_->answered; }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string cut_rejection(std::string text) {
  if (text.size() <= kMaxRejectionBytes) return text;
  return log::cut(text, kMaxRejectionBytes);
}

Result<Args> read_args(const CommandEntry& entry, const Call& call, const Registry& registry) {
  Args args;
  // The payload stands for a JSON value as the shell hands it over: messages carry no
  // position, and an argument read by name takes the key's last occurrence. A repeated key
  // inside an argument stays for its type's check to judge (the records that refuse it).
  jr::NodePtr root;
  std::vector<std::string> broken = call.broken_text_keys;
  if (const auto* text = std::get_if<std::string>(&call.payload)) {
    const jr::ParseOptions as_value{.positions = false};
    auto parsed = jr::parse(*text, as_value);
    if (!parsed) {
      // Strings with invalid Unicode fail the whole text; only their members are refused.
      auto repaired = json_repair::repair_strings(*text);
      if (!repaired.places.empty()) {
        parsed = jr::parse(repaired.text, as_value);
        for (auto& key : json_repair::keys_at(repaired, {})) broken.push_back(std::move(key));
      }
    }
    if (parsed) root = std::move(parsed).value();
  }
  for (const ArgSpec& spec : entry.args) {
    auto refuse = [&](const std::string& cause) {
      return fail("invalid args `{}` for command `{}`: {}", spec.key, entry.name, cause);
    };
    if (std::holds_alternative<std::vector<uint8_t>>(call.payload))
      return refuse(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                entry.name, spec.key));
    const jr::Node* v = nullptr;
    if (root && root->kind == jr::Node::Kind::Object) v = root->find(spec.key);
    if (!v) {
      if (spec.optional) continue;
      return refuse(fmt::format("command {} missing required key {}", entry.name, spec.key));
    }
    if (std::find(broken.begin(), broken.end(), spec.key) != broken.end())
      return refuse("invalid Unicode in a string (a lone surrogate or bytes that are not UTF-8)");
    if (v->kind == jr::Node::Kind::Null && spec.optional) continue;
    if (v->kind == jr::Node::Kind::Null && spec.type != ArgType::JsonValue)
      return refuse(fmt::format("invalid type: null, expected {}", expected_name(spec.type)));
    // The member's tree shares ownership with the root, so the node stays alive.
    auto checked = check_value(spec, jr::NodePtr(root, v), registry);
    if (!checked) {
      // The same refusal with long strings cut, so that a huge value is not echoed whole.
      auto again = check_value(spec, clip_strings(*v), registry);
      return refuse(again ? checked.error() : again.error());
    }
    // A NUL would cut the text wherever it becomes a path, a name or a program argument.
    if (spec.type == ArgType::Text && v->text.find('\0') != std::string::npos)
      return refuse("a text holding NUL is not allowed");
    args.set(spec.key, std::move(checked).value());
  }
  return args;
}

bool dispatch(Call call, const Registry& registry) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  const Registry::Lane lane = registry.lane(entry->name);
  if (entry->kind == Kind::AtOnce && lane == Registry::Lane::Caller) {
    run(*entry, call, registry);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  auto work = [entry, shared, &registry] { run(*entry, *shared, registry); };
  if (lane == Registry::Lane::Serial) {
    runtime::spawn_serial(std::move(work));
  } else if (lane == Registry::Lane::Blocking) {
    runtime::spawn_blocking(std::move(work));
  } else {
    runtime::spawn(std::move(work));
  }
  return true;
}

}  // namespace corvalith::lib
