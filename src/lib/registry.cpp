/*
 * Keeps handlers in maps by command name and argument checks by type, and holds one call's checked
 * values. The bind calls fill the maps; the dispatcher then asks for the lane and for the handler
 * forms in turn, where a null pointer means the name is not bound in that form. Typed reads of an
 * argument fall back to empty, false or zero when the key is absent or the value is of another
 * kind.
 */
#include <nlohmann/json.hpp>

#include <cassert>

#include "lib/command.h"

namespace corvalith::lib {

void Registry::bind(std::string_view name, Handler handler) {
  // Checked in debug builds only. Binding a name again replaces its handler.
  assert(find_command(name) && "binding a name that is not in the command table");
  handlers_[std::string(name)] = std::move(handler);
}

void Registry::bind_blocking(std::string_view name, Handler handler) {
  bind(name, std::move(handler));
  // A later plain bind of the same name changes the handler but keeps this lane.
  lanes_[std::string(name)] = Lane::Blocking;
}

void Registry::bind_serial(std::string_view name, Handler handler) {
  bind(name, std::move(handler));
  lanes_[std::string(name)] = Lane::Serial;
}

void Registry::bind_text(std::string_view name, TextHandler handler) {
  assert(find_command(name) && "binding a name that is not in the command table");
  // The dispatcher looks in this map last, after the plain and asynchronous handlers.
  text_handlers_[std::string(name)] = std::move(handler);
}

void Registry::bind_async(std::string_view name, AsyncHandler handler) {
  assert(find_command(name) && "binding a name that is not in the command table");
  assert(find_command(name)->kind == Kind::Task && "an asynchronous handler is a task");
  async_handlers_[std::string(name)] = std::move(handler);
}

Registry::Lane Registry::lane(std::string_view name) const {
  auto it = lanes_.find(name);
  return it == lanes_.end() ? Lane::Caller : it->second;
}

void Registry::set_arg_check(ArgType type, ArgCheck check) { checks_[type] = std::move(check); }

const Handler* Registry::handler(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

const TextHandler* Registry::text_handler(std::string_view name) const {
  auto it = text_handlers_.find(name);
  return it == text_handlers_.end() ? nullptr : &it->second;
}

const AsyncHandler* Registry::async_handler(std::string_view name) const {
  auto it = async_handlers_.find(name);
  return it == async_handlers_.end() ? nullptr : &it->second;
}

const ArgCheck* Registry::arg_check(ArgType type) const {
  auto it = checks_.find(type);
  // An empty check counts as none, so the dispatcher falls back to its object-or-array test.
  return it == checks_.end() || !it->second ? nullptr : &it->second;
}

// ---- Args ----

void Args::set(std::string_view key, jr::NodePtr value) { values_[std::string(key)] = std::move(value); }

// Also false for an optional argument given as null, since the dispatcher does not store it.
bool Args::has(std::string_view key) const { return values_.find(key) != values_.end(); }

namespace {
const jr::Node* lookup(const std::map<std::string, jr::NodePtr, std::less<>>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second.get();
}
}  // namespace

std::string Args::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const jr::Node* n = lookup(values_, key);
  if (!n || n->kind != jr::Node::Kind::String) return std::nullopt;
  return n->text;
}

bool Args::flag(std::string_view key) const { return opt_flag(key).value_or(false); }

std::optional<bool> Args::opt_flag(std::string_view key) const {
  const jr::Node* n = lookup(values_, key);
  if (!n || n->kind != jr::Node::Kind::Bool) return std::nullopt;
  return n->boolean;
}

uint64_t Args::number(std::string_view key) const { return opt_number(key).value_or(0); }

std::optional<uint64_t> Args::opt_number(std::string_view key) const {
  const jr::Node* n = lookup(values_, key);
  if (!n) return std::nullopt;
  // The narrower limits of u16 and u32 were applied before the value was stored, so the widest one
  // serves all three types here.
  auto v = jr::read_unsigned(*n, UINT64_MAX, "u64");
  if (!v) return std::nullopt;
  return *v;
}

const jr::Node& Args::node(std::string_view key) const {
  // Static, so the reference returned for an absent key outlives the call.
  static const jr::Node null_node;
  const jr::Node* n = lookup(values_, key);
  return n ? *n : null_node;
}

Json Args::json(std::string_view key) const { return jr::to_json(node(key)); }

}  // namespace corvalith::lib
