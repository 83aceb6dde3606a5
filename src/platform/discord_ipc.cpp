/*
 * Talks to the Discord client over a local stream in frames of an 8-byte header, the operation and
 * the body's length, followed by JSON. connect() opens the stream and waits for READY; after that
 * set_activity and clear_activity go through command(), which sends a request and reads until the
 * answer with its nonce arrives. All of them share stream_: when it is null there is no
 * connection, and send_frame fails until connect() has run again.
 */
#include "platform/discord_ipc.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "core/json.h"
#include "core/random.h"

namespace corvalith::platform {
namespace {

// These values go over the wire as the first four bytes of a frame, so they must not be
// renumbered.
enum Op : uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

// Frames that are neither the awaited answer nor a close (events, pings) are passed over;
// a client that sends nothing else is given up on after this many.
constexpr int kMaxUnrelatedFrames = 32;

// body stays null for a frame without a payload; text_of and reason_of accept that.
struct IpcFrame {
  uint32_t op = 0;
  Json body;
};

// Starts at the highest byte: 01 02 00 00 gives 513. The caller must supply four bytes from `at`.
// The cast to uint8_t keeps bytes above 0x7F from being sign-extended.
uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

std::string new_nonce() { return random::uuid_v4(); }

// A value that is no object, a missing key and a non-string all give "", so callers can compare
// fields of any frame without checking its shape first.
std::string text_of(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "message (code)" of a close or error payload.
std::string reason_of(const Json& data) {
  std::string message = text_of(data, "message");
  if (message.empty()) message = "no reason given";
  if (data.is_object())
    if (auto code = data.find("code"); code != data.end() && code->is_number_integer())
      return fmt::format("{} ({})", message, code->get<int64_t>());
  return message;
}

// Header and body are two reads, each given the full timeout.
Result<IpcFrame> read_frame(IpcStream& s, std::chrono::milliseconds timeout) {
  CV_ASSIGN(std::string header, s.read_exact(8, timeout));
  IpcFrame f;
  f.op = le32(header, 0);
  const uint32_t length = le32(header, 4);
  // Checked before the body is read, so that the length a peer claims cannot ask for an
  // arbitrarily large read.
  if (length > kMaxDiscordFrame) return fail("the Discord client sent a frame of {} bytes", length);
  CV_ASSIGN(std::string body, s.read_exact(length, timeout));
  if (body.empty()) return f;
  auto json = parse_json(body);
  if (!json) return fail("the Discord client sent a frame that is not JSON: {}", json.error());
  f.body = std::move(json).value();
  return f;
}

}  // namespace

// Opens nothing yet; the opener is kept because each connect() calls it for a new stream.
DiscordIpcClient::DiscordIpcClient(std::string application_id, Opener open, std::chrono::milliseconds reply_timeout)
    : application_id_(std::move(application_id)), open_(std::move(open)), reply_timeout_(reply_timeout) {}

Status DiscordIpcClient::send_frame(uint32_t op, const std::string& json) {
  if (!stream_) return fail("not connected to Discord");
  std::string frame;
  put_le32(frame, op);
  put_le32(frame, static_cast<uint32_t>(json.size()));
  frame += json;
  // The same limit as an answer has: a client that stops reading is dropped, and the half
  // frame it may hold leaves the channel unusable.
  auto sent = stream_->write_all(frame, reply_timeout_);
  if (!sent) stream_.reset();
  return sent;
}

Status DiscordIpcClient::connect() {
  stream_.reset();
  CV_ASSIGN(stream_, open_());
  Json hello = Json::object();
  hello["v"] = 1;
  hello["client_id"] = application_id_;
  CV_TRY(send_frame(Handshake, to_compact(hello)));
  // Every frame counts towards the limit, pings included, and each has its own timeout, so the
  // whole wait can be much longer than reply_timeout_.
  for (int i = 0; i < kMaxUnrelatedFrames; ++i) {
    auto f = read_frame(*stream_, reply_timeout_);
    if (!f) {
      stream_.reset();
      return std::move(f).take_error();
    }
    if (f->op == Frame && text_of(f->body, "cmd") == "DISPATCH" && text_of(f->body, "evt") == "READY") return {};
    if (f->op == Close) {
      stream_.reset();
      return fail("Discord refused the connection: {}", reason_of(f->body));
    }
    // The Pong returns the ping's own body. A failed write makes send_frame drop stream_, so the
    // loop must not go on to read from it.
    if (f->op == Ping) CV_TRY(send_frame(Pong, to_compact(f->body)));
  }
  stream_.reset();
  return fail("the Discord client never said it was ready");
}

// args_json is pasted into the message unescaped, so it must already be valid JSON. The doubled
// braces are fmt's way to write single ones.
Status DiscordIpcClient::command(const std::string& args_json) {
  const std::string nonce = new_nonce();
  CV_TRY(send_frame(Frame, fmt::format(R"({{"cmd":"SET_ACTIVITY","args":{},"nonce":"{}"}})", args_json, nonce)));
  for (int i = 0; i < kMaxUnrelatedFrames; ++i) {
    auto f = read_frame(*stream_, reply_timeout_);
    if (!f) return std::move(f).take_error();
    // An answer to another request carries a different nonce and is passed over. A match also
    // proves that body is an object, so body["data"] below cannot throw; a missing "data" becomes
    // null and reads as "no reason given".
    if (f->op == Frame && text_of(f->body, "nonce") == nonce) {
      if (text_of(f->body, "evt") == "ERROR")
        return fail("Discord refused the activity: {}", reason_of(f->body["data"]));
      return {};
    }
    if (f->op == Close) {
      stream_.reset();
      return fail("Discord closed the connection: {}", reason_of(f->body));
    }
    if (f->op == Ping) CV_TRY(send_frame(Pong, to_compact(f->body)));
  }
  return fail("Discord never answered the activity");
}

Status DiscordIpcClient::set_activity(const DiscordActivity& a) {
  Json assets = Json::object();
  assets["large_image"] = a.large_image;
  assets["large_text"] = a.large_text;
  // Without a small image or text the key is left out altogether, not sent as null.
  if (a.small_image) assets["small_image"] = *a.small_image;
  if (a.small_text) assets["small_text"] = *a.small_text;
  Json activity = Json::object();
  activity["state"] = a.state;
  activity["details"] = a.details;
  activity["timestamps"] = Json::object({{"start", a.start}});
  activity["assets"] = std::move(assets);
  Json args = Json::object();
  args["pid"] = current_process_id();
  args["activity"] = std::move(activity);
  return command(to_compact(args));
}

// Sends the same command as set_activity, but with no "activity" key in its arguments.
Status DiscordIpcClient::clear_activity() {
  Json args = Json::object();
  args["pid"] = current_process_id();
  return command(to_compact(args));
}

// Closing without a connection succeeds. Otherwise the stream is dropped even when the Close frame
// could not be sent, and the result tells of that failure.
Status DiscordIpcClient::close() {
  if (!stream_) return {};
  auto sent = send_frame(Close, "{}");
  stream_.reset();
  return sent;
}

Status DiscordIpcClient::reconnect() {
  (void)close();
  // The result of close() is ignored because the old stream may already be broken; what counts is
  // whether the new connection succeeds.
  return connect();
}

}  // namespace corvalith::platform
