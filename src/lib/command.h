// The command vocabulary: every command the interface may call, with its kind and the
// arguments it reads, and the registry that binds each name to its handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::rec {
class Schema;
template <class T>
std::string ts(Schema& s);
}  // namespace corvalith::rec

namespace corvalith::lib {

enum class Kind { AtOnce, Task };

// Large: the answer carries a whole remote document (up to 8 MiB); Bytes: a whole file's or
// address's bytes as JSON numbers (16 MiB of bytes, up to four times that as text). A
// transport that keeps answers for its callers runs few such calls at a time.
enum class Answer { Small, Large, Bytes };

enum class ArgType {
  Text,
  Flag,
  U16,
  U32,
  U64,
  Settings,        // object read by the settings reader
  AccountsData,    // object read by the accounts file reader
  AccountType,     // "MICROSOFT" or "OFFLINE"
  FileFilters,     // [{name, extensions}]
  PartnerServers,  // [{name, ip, port}]
  JsonValue,       // anything, passed on unchanged
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// What a command answers or an event carries, as the interface's type checker sees it: the
// C++ type whose codec writes it (`answers<std::vector<Profile>>`, `answers<void>` for null),
// so that the page's type comes from the record that writes the value.
using TypeOf = std::string (*)(rec::Schema&);
template <class T>
inline constexpr TypeOf answers = &rec::ts<T>;

// An answer no record of ours writes (a remote service's document passed on as it came), typed
// by the interface's own declaration of that name (ui/src/bridge/resultTypes.ts).
struct HandTyped {
  std::string_view ts_name;
};

struct ResultSpec {
  ResultSpec(TypeOf t) : type(t) {}
  ResultSpec(HandTyped h) : hand(h.ts_name) {}
  TypeOf type = nullptr;
  std::string_view hand;
};

struct CommandEntry {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  ResultSpec result;
  Answer answer = Answer::Small;
};

// The fixed table of all commands, in a stable order. It names every domain's answers, so it is
// defined with the wiring (app/command_table.cpp), which may include them all.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name);

// What the backend sends the page unasked, by event name.
struct EventEntry {
  std::string_view name;
  ResultSpec payload;
};
const std::vector<EventEntry>& event_table();

// What the shell knows of a call beyond its payload.
struct CallContext {
  std::string window_label = "main";
  std::string origin;
};

// The arguments of one call, read and checked before the handler runs. Accessors take the
// key as the table names it; asking for a key the command does not read is a programming
// error (it aborts in debug builds, answers empty otherwise).
class Args {
 public:
  bool has(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  uint64_t number(std::string_view key) const;  // u16, u32 and u64 arguments
  std::optional<uint64_t> opt_number(std::string_view key) const;
  // Record, list and JSON-value arguments: the checked value and its tree.
  const jr::Node& node(std::string_view key) const;
  Json json(std::string_view key) const;

  void set(std::string_view key, jr::NodePtr value);  // used by the dispatcher

 private:
  std::map<std::string, jr::NodePtr, std::less<>> values_;
};

using Handler = std::function<Result<Json>(const Args&, const CallContext&)>;

// The answer of one call to an asynchronous handler. Copies share it: the first call answers,
// later ones do nothing; when the last copy goes unanswered (the work was dropped), the call
// is answered "Command {} failed: the task ended without an answer". Thread-safe.
class Reply {
 public:
  Reply(std::string command, std::function<void(bool ok, std::string json)> respond);
  void operator()(Result<Json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// A task that waits (for a timer, another call's result, a worker of its own) without holding
// a pool thread: it starts the work and returns; the work answers through the Reply.
using AsyncHandler = std::function<void(const Args&, const CallContext&, Reply)>;
// A handler that writes its answer's compact JSON text itself, for answers too large to build
// as a tree first (a file's bytes).
using TextHandler = std::function<Result<std::string>(const Args&, const CallContext&)>;
// Checks an argument of a record, list or enumeration type the way the reader that owns the
// type does: the error text is the cause of the refusal. The answer is what the handler reads:
// the value as it came, or the form the handler expects (an enumeration's map form becomes
// its name).
using ArgCheck = std::function<Result<jr::NodePtr>(const jr::NodePtr& value)>;

// A check from the reader that owns the type: answers the value as it came once the reader
// accepts it. The reader refuses a record's repeated key.
template <typename Read>
ArgCheck reader_check(Read read) {
  return [read](const jr::NodePtr& v) -> Result<jr::NodePtr> {
    CV_TRY(read(*v));
    return v;
  };
}

// The same for a type whose value is read as an already parsed value: a repeated key keeps
// its last value.
template <typename Read>
ArgCheck merged_reader_check(Read read) {
  return [read](const jr::NodePtr& v) -> Result<jr::NodePtr> {
    jr::NodePtr merged = jr::merge_repeated_keys(v);
    CV_TRY(read(*merged));
    return merged;
  };
}

// Binds each command name to its handler. A registry starts empty: the domain that owns an
// argument type's reader sets its check when it binds its commands, so that a registry that
// binds only some domains still refuses their arguments as the whole program does. Filled
// before the first call; read-only (and so safe to share between threads) after that.
class Registry {
 public:
  void bind(std::string_view name, Handler handler);
  // For an "at once" command whose work waits on the network, a child process or a dialog:
  // the dispatcher runs it on the runtime's blocking pool instead of the calling thread (the
  // window's, or the loopback's at-once lane), and answers from there.
  void bind_blocking(std::string_view name, Handler handler);
  // The same, on the runtime's serial lane: these commands still run one at a time in the
  // order they came, as on the window's thread (for files that no lock guards).
  void bind_serial(std::string_view name, Handler handler);
  void bind_text(std::string_view name, TextHandler handler);
  // For a task command whose work waits: the handler starts on the task pool and answers
  // through its Reply, from any thread, when the work is done.
  void bind_async(std::string_view name, AsyncHandler handler);
  enum class Lane { Caller, Blocking, Serial };
  Lane lane(std::string_view name) const;  // where an "at once" command runs
  // Replaces the check of every argument of that type. A record type with no check must be
  // an object or an array.
  void set_arg_check(ArgType type, ArgCheck check);

  const Handler* handler(std::string_view name) const;
  const TextHandler* text_handler(std::string_view name) const;
  const AsyncHandler* async_handler(std::string_view name) const;
  const ArgCheck* arg_check(ArgType type) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, TextHandler, std::less<>> text_handlers_;
  std::map<std::string, AsyncHandler, std::less<>> async_handlers_;
  std::map<std::string, Lane, std::less<>> lanes_;
  std::map<ArgType, ArgCheck> checks_;
};

}  // namespace corvalith::lib
