/*
 * Tests how accounts are stored on disk and how the account commands change them. The first
 * fixture points the data folder at a temporary directory, so load and save work on a real
 * accounts.json there, which the tests write and read as raw bytes. The second fixture adds a
 * registry and sends JSON payloads through the dispatcher, then checks both the answer and the
 * file. Tokens are sealed in the file but plain in memory and in command results, so many checks
 * look at both sides.
 */
#include "commands/accounts/accounts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

#include "commands/accounts/account_commands.h"
#include "commands/accounts/token_protection.h"
#include "lib/command.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace corvalith::commands::accounts {
namespace {

namespace stdfs = std::filesystem;

class AccountsTest : public ::testing::Test {
 protected:
  // With the secret service off, the sealing key lives in token.key inside the temporary folder,
  // where tests can check its mode or delete it. The switch is not part of the fixture, so
  // TearDown has to turn it back.
  void SetUp() override { for_tests::disable_secret_service(true); }
  void TearDown() override { for_tests::disable_secret_service(false); }

  // Has to match the path the code under test derives from XDG_DATA_HOME, which is set below to
  // the "share" folder.
  stdfs::path dir() const { return tmp_.path() / "share" / "Corvalith"; }
  stdfs::path file() const { return dir() / "accounts.json"; }
  // Puts down exact bytes without going through the save code, so a test can start from a file the
  // program itself would not write. No token.key is made.
  void write(std::string_view bytes) {
    stdfs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a comparison with expected text fails instead of
  // crashing.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The mask drops the file type bits. If stat fails, the zeroed struct gives 0, which matches
  // none of the expected modes.
  static mode_t mode(const stdfs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  // Must stay the first of these members: they are initialised in order of declaration, and both
  // variables below take their values from its path. Destruction runs in reverse, so the
  // environment is restored before the folder goes.
  testing::TempDir tmp_;
  testing::ScopedEnv home_{"HOME", tmp_.path().string()};
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", (tmp_.path() / "share").string()};
};

// Fills nearly all the optional members and leaves one profile member empty. One time has a
// fraction and the other has none, so both written forms are covered.
Account sample_microsoft() {
  Account a;
  a.id = "microsoft-069a79f444e94726a5befca90e38aaf5";
  a.type = AccountType::Microsoft;
  a.profile = {"Notch", "069a79f444e94726a5befca90e38aaf5", "https://textures.example/skin.png",
               "https://textures.example/cape.png", std::nullopt};
  a.auth_state = AuthState::Authenticated;
  a.tokens = AccountTokens{"M.R3_refresh-token-value", "eyJhbGciOiJIUzI1NiJ9.payload.sig", 1767225600};
  a.created_at = *time::parse_rfc3339("2025-03-01T14:05:09.250Z");
  a.last_used_at = *time::parse_rfc3339("2025-03-02T01:04:05Z");
  return a;
}

TEST_F(AccountsTest, MissingFileIsCreatedEmptyAndPrivate) {
  test::LogCapture logs;
  AccountsData d = load_accounts();
  EXPECT_TRUE(d.accounts.empty());
  EXPECT_FALSE(d.active_account_id);
  EXPECT_TRUE(logs.has("No accounts file found, creating default"));
  // With no active account the member is left out, not written as null.
  EXPECT_EQ(read(), "{\n  \"accounts\": []\n}");
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(mode(dir()), 0700u);
}

TEST_F(AccountsTest, UnreadableFilesReadEmptyAndStayUntouched) {
  // Left without its closing brace on purpose: the cases below append either a tokens object or a
  // second createdAt, then close it.
  const std::string valid_account =
      R"({"id":"x","type":"OFFLINE","profile":{"username":"a","uuid":"u"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z")";
  const std::vector<std::string> cases = {
      "",
      " \n\t ",
      "{\"accounts\": [",
      "\xEF\xBB\xBF{\"accounts\": []}",
      R"({"accounts": null})",
      R"({"accounts": [], "accounts": []})",
      R"({"accounts":[{"id":"x","type":"OFFLINE","profile":{"username":"a","uuid":"u"},"authState":"offline"}]})",
      R"({"accounts":[{"id":"x","type":"OFFLINE","profile":{"username":"a","uuid":"u"},"authState":"Expired","createdAt":"2025-01-01T00:00:00Z"}]})",
      R"({"accounts":[{"id":"x","type":"microsoft","profile":{"username":"a","uuid":"u"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z"}]})",
      R"({"accounts":[)" + valid_account + R"(,"tokens":{"refreshToken":"r","accessToken":"a","expiresAt":1.5}}]})",
      R"({"accounts":[)" + valid_account + R"(,"tokens":{"refreshToken":"r","accessToken":"a","expiresAt":"123"}}]})",
      R"({"accounts":[)" + valid_account + R"(,"tokens":{"refreshToken":"r","accessToken":"a","expiresAt":9223372036854775808}}]})",
      R"({"accounts":[)" + valid_account + R"(,"createdAt":"2025-01-01T00:00:00Z"}]})",
      "{\"accounts\": [], \"activeAccountId\": \"\xff\"}",
  };
  // One bad value refuses the whole file, not just its account. Among the causes are a byte order
  // mark, a repeated key, a variant in the wrong letter case, a byte that is not UTF-8, and an
  // expiry of 9223372036854775808, one more than a signed 64-bit integer holds.
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    write(bytes);
    test::LogCapture logs;
    AccountsData d = load_accounts();
    EXPECT_TRUE(d.accounts.empty());
    EXPECT_FALSE(d.active_account_id);
    // Loading must not repair or replace the file, because the user's data may still be
    // recoverable from it. Setting it aside is left to the next save.
    EXPECT_EQ(read(), bytes);
    // Created anew for each case, the capture holds just this load's lines, and none may be above
    // debug level.
    for (const auto& l : logs.lines()) EXPECT_EQ(l.level, log::Level::Debug) << l.message;
  }
}

// Both members may be absent, whereas a null accounts list is refused above. Unlike a missing
// file, this one is valid and so stays as it is.
TEST_F(AccountsTest, EmptyObjectReadsEmptyAndIsNotRewritten) {
  write("{}");
  EXPECT_EQ(load_accounts(), AccountsData{});
  EXPECT_EQ(read(), "{}");
}

TEST_F(AccountsTest, FileFormAndProtectedTokens) {
  // Type and auth state are not set here, so the expected text below also pins their defaults,
  // OFFLINE and offline.
  Account offline;
  offline.id = "offline-1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1";
  offline.profile = {"Steve", "1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1"};
  offline.created_at = *time::parse_rfc3339("2025-03-01T18:04:05Z");
  AccountsData d{std::string("microsoft-069a79f444e94726a5befca90e38aaf5"), {sample_microsoft(), offline}};
  // A negative expiry must survive as a signed number, both in the text and after loading.
  d.accounts[0].tokens->expires_at = -1;
  ASSERT_TRUE(save_accounts_file(d));

  const std::string text = read();
  EXPECT_EQ(text.find("M.R3_refresh-token-value"), std::string::npos);
  EXPECT_EQ(text.find("eyJhbGciOiJIUzI1NiJ9"), std::string::npos);
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(mode(dir() / "token.key"), 0600u);

  // Everything but the sealed tokens is exact.
  auto tree = nlohmann::ordered_json::parse(text);
  // Sealed values cannot be predicted, so they are taken from the file and spliced into the
  // expected text, which leaves the rest to be compared byte for byte.
  const std::string access = tree["accounts"][0]["tokens"]["accessToken"];
  const std::string refresh = tree["accounts"][0]["tokens"]["refreshToken"];
  EXPECT_NE(access, refresh);
  // Pins member order, two-space indentation and the absence of a final newline. Empty optional
  // members are omitted, and a time keeps its fraction only when it has one: 09.250Z against 05Z.
  const std::string expected = std::string(R"({
  "activeAccountId": "microsoft-069a79f444e94726a5befca90e38aaf5",
  "accounts": [
    {
      "id": "microsoft-069a79f444e94726a5befca90e38aaf5",
      "type": "MICROSOFT",
      "profile": {
        "username": "Notch",
        "uuid": "069a79f444e94726a5befca90e38aaf5",
        "skinUrl": "https://textures.example/skin.png",
        "capeUrl": "https://textures.example/cape.png"
      },
      "authState": "authenticated",
      "tokens": {
        "refreshToken": ")") + refresh + R"(",
        "accessToken": ")" + access + R"(",
        "expiresAt": -1
      },
      "createdAt": "2025-03-01T14:05:09.250Z",
      "lastUsedAt": "2025-03-02T01:04:05Z"
    },
    {
      "id": "offline-1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1",
      "type": "OFFLINE",
      "profile": {
        "username": "Steve",
        "uuid": "1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1"
      },
      "authState": "offline",
      "createdAt": "2025-03-01T18:04:05Z"
    }
  ]
})";
  EXPECT_EQ(text, expected);

  // The expected value holds plain tokens, so equality proves that loading opens what saving
  // sealed.
  EXPECT_EQ(load_accounts(), d);
  // Sealing draws a new nonce each time: the same token never reads the same on disk twice.
  ASSERT_TRUE(save_accounts_file(d));
  EXPECT_EQ(read().find(access), std::string::npos);
}

TEST_F(AccountsTest, PlainTextTokensAreReadThenStoredProtected) {
  write(R"({"activeAccountId": null, "accounts": [{"id": "microsoft-abc", "type": "MICROSOFT",
    "profile": {"username": "Alex", "uuid": "abc", "extra": 1, "skinUrl": null},
    "authState": "expired", "tokens": {"refreshToken": "plain-refresh", "accessToken": "QUJD", "expiresAt": 5},
    "createdAt": "2025-06-01T03:04:05+02:00", "lastUsedAt": null, "unknown": true}]})");
  // Members the reader does not know are ignored, and null counts as absent for the optional ones.
  AccountsData d = load_accounts();
  ASSERT_EQ(d.accounts.size(), 1u);
  const Account& a = d.accounts[0];
  // "QUJD" is valid Base64 but no sealed value: it stays the token text.
  EXPECT_EQ(a.tokens, (AccountTokens{"plain-refresh", "QUJD", 5}));
  // Times are normalised to UTC: 03:04:05 at +02:00 becomes 01:04:05Z.
  EXPECT_EQ(time::to_rfc3339(a.created_at), "2025-06-01T01:04:05Z");
  EXPECT_FALSE(a.last_used_at);
  EXPECT_FALSE(a.profile.skin_url);

  // Saving is what turns plain tokens into sealed ones. It also drops the unknown members and the
  // null active account, as the searches below show.
  ASSERT_TRUE(save_accounts_file(d));
  const std::string text = read();
  EXPECT_EQ(text.find("plain-refresh"), std::string::npos);
  EXPECT_EQ(text.find("\"QUJD\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.find("activeAccountId"), std::string::npos);
  EXPECT_NE(text.find("\"createdAt\": \"2025-06-01T01:04:05Z\""), std::string::npos);
  EXPECT_EQ(load_accounts(), d);
}

// The same fallback that lets plain text tokens load: a value that cannot be opened is handed back
// as read. The caller therefore gets the sealed text as the access token, and the load itself does
// not fail.
TEST_F(AccountsTest, TokensSealedUnderAnotherKeyAreNotOpened) {
  AccountsData d{std::nullopt, {sample_microsoft()}};
  ASSERT_TRUE(save_accounts_file(d));
  const std::string sealed = nlohmann::json::parse(read())["accounts"][0]["tokens"]["accessToken"];
  stdfs::remove(dir() / "token.key");
  // A lost key leaves the stored text as it stands; nothing crashes and nothing is guessed.
  EXPECT_EQ(load_accounts().accounts.at(0).tokens->access_token, sealed);
}

// Loading leaves a broken file in place, so the save is the moment at which its bytes would be
// lost. They are moved to a name starting with accounts.json.corrupt- before the new file is
// written.
TEST_F(AccountsTest, UnreadableFileIsKeptAsideBeforeASave) {
  const std::string broken = "{\"accounts\": [{\"id\": \"offline-x\", ";
  write(broken);
  ASSERT_TRUE(save_accounts(AccountsData{}));
  std::vector<stdfs::path> aside;
  for (const auto& e : stdfs::directory_iterator(dir()))
    if (e.path().filename().string().rfind("accounts.json.corrupt-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
  // The test's own write sets no mode, so this checks that the copy set aside is private; it may
  // still contain tokens.
  EXPECT_EQ(mode(aside[0]), 0600u);
  EXPECT_EQ(read(), "{\n  \"accounts\": []\n}");
  // A readable file is simply replaced.
  ASSERT_TRUE(save_accounts(AccountsData{}));
  size_t n = 0;
  // Adds 1 for each matching name. The total stays at 1 because the second save found a readable
  // file and set nothing aside.
  for (const auto& e : stdfs::directory_iterator(dir())) n += e.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(n, 1u);
}

TEST(OfflineUuid, MatchesTheVersion3FormOfSha1) {
  // In each result the third group starts with the version digit 3 and the fourth with 8, 9, a or
  // b, the variant bits. Letter case matters, and an empty name is valid. The accented name is
  // split into several literals because a hex escape would otherwise swallow a following c or d.
  const std::pair<std::string, std::string> cases[] = {
      {"Steve", "1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1"},
      {"steve", "f07fd4c2-dcfd-329f-8fd8-2da19845ae68"},
      {"", "56051943-e75d-3789-8618-f9391b3c7771"},
      {"Notch", "331eaa63-f8a4-31a0-bee0-1aacd6f24434"},
      {"\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", "9c9591c3-75c0-364f-b63b-750305acbb71"},
      {"a b", "25e4d506-46f4-3652-90cc-f45db13f326a"},
  };
  for (const auto& [name, uuid] : cases) EXPECT_EQ(offline_player_uuid(name), uuid) << name;
}

// ---- the commands through the dispatcher ----

using test::Answer;

// The base part is built first, so the environment already points at the temporary folder when the
// handlers are bound. Each test gets its own registry.
class AccountCommandsTest : public AccountsTest {
 protected:
  AccountCommandsTest() { bind(registry_); }
  Answer call(std::string name, std::string payload = "{}") { return test::call(registry_, name, payload); }
  // A failed expectation does not stop here: the answer is still parsed and returned, so later
  // checks may fail as a consequence.
  nlohmann::json ok(std::string name, std::string payload = "{}") {
    Answer a = call(std::move(name), std::move(payload));
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json);
  }
  // Expects the error to be a JSON string. Any other type makes get throw, which fails the test.
  std::string err(std::string name, std::string payload = "{}") {
    Answer a = call(std::move(name), std::move(payload));
    EXPECT_FALSE(a.ok) << a.json;
    return nlohmann::json::parse(a.json).get<std::string>();
  }
  lib::Registry registry_;
};

TEST_F(AccountCommandsTest, AddAccountRules) {
  EXPECT_EQ(err("add_account", R"({"accountType":"MICROSOFT","username":"x"})"),
            "Microsoft accounts must be created through login flow");
  // The refusal came after the accounts were loaded, so the missing file has already been created
  // with its default content.
  EXPECT_EQ(read(), "{\n  \"accounts\": []\n}");
  EXPECT_EQ(err("add_account", R"({"accountType":"OFFLINE"})"), "Username required for offline account");
  EXPECT_EQ(err("add_account", R"({"accountType":"OFFLINE","username":null})"), "Username required for offline account");

  auto steve = ok("add_account", R"({"accountType":"OFFLINE","username":"Steve"})");
  EXPECT_EQ(steve["id"], "offline-1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1");
  EXPECT_EQ(steve["authState"], "offline");
  EXPECT_FALSE(steve.contains("tokens"));
  EXPECT_TRUE(steve.contains("lastUsedAt"));
  // The first account added to an empty list becomes the active one.
  EXPECT_EQ(ok("get_accounts")["activeAccountId"], steve["id"]);

  test::LogCapture logs;
  // The type is also accepted as an object with the variant as its key. The identifier is derived
  // from the name, so adding Steve again updates the stored account.
  auto again = ok("add_account", R"({"accountType":{"OFFLINE":null},"username":"Steve"})");
  EXPECT_TRUE(logs.has("Updating existing account: offline-1cc1131d-d8e4-3ae5-964c-4afd4f9ba6c1"));
  EXPECT_TRUE(logs.has("Adding account: type=Offline, username=Some(\"Steve\")"));
  // An empty name is still a name, unlike an absent or null one, and gets its own account.
  auto empty_name = ok("add_account", R"({"accountType":"OFFLINE","username":""})");
  EXPECT_EQ(empty_name["profile"]["uuid"], "56051943-e75d-3789-8618-f9391b3c7771");
  ok("add_account", R"({"accountType":"OFFLINE","username":"steve"})");
  auto all = ok("get_accounts");
  // Steve counts once although added twice; the empty name and lower-case steve make three. The
  // updated account keeps its place at the front and stays active.
  ASSERT_EQ(all["accounts"].size(), 3u);
  EXPECT_EQ(all["accounts"][0]["createdAt"], again["createdAt"]);
  EXPECT_EQ(all["activeAccountId"], steve["id"]);
}

// One account dated far from 1970 neither hides the others nor costs them at the next save:
// the Microsoft account and its tokens stay in the file itself, nothing is set aside.
TEST_F(AccountCommandsTest, AFarDateKeepsEveryAccount) {
  // A signed 64-bit count of nanoseconds from 1970 ends in the year 2262, so the years 2300, 9999
  // and 0000 all lie outside it. Nanosecond digits must survive too.
  write(R"({"activeAccountId":"microsoft-069a79f444e94726a5befca90e38aaf5","accounts":[)"
        R"({"id":"microsoft-069a79f444e94726a5befca90e38aaf5","type":"MICROSOFT",)"
        R"("profile":{"username":"Notch","uuid":"069a79f444e94726a5befca90e38aaf5"},"authState":"authenticated",)"
        R"("tokens":{"refreshToken":"M.R3_refresh","accessToken":"eyJ.access","expiresAt":1767225600},)"
        R"("createdAt":"2025-03-01T14:05:09.250Z","lastUsedAt":"2025-03-02T01:04:05Z"},)"
        R"({"id":"offline-far","type":"OFFLINE","profile":{"username":"Far","uuid":"1"},"authState":"offline",)"
        R"("createdAt":"2300-01-01T00:00:00Z","lastUsedAt":"9999-12-31T23:59:59.999999999Z"},)"
        R"({"id":"offline-old","type":"OFFLINE","profile":{"username":"Old","uuid":"2"},"authState":"offline",)"
        R"("createdAt":"0000-01-01T00:00:00+01:00","lastUsedAt":"1969-07-20T20:17:40-04:00"}]})");
  auto listed = ok("get_accounts");
  ASSERT_EQ(listed["accounts"].size(), 3u) << listed.dump();
  EXPECT_EQ(listed["accounts"][1]["createdAt"], "2300-01-01T00:00:00Z");
  EXPECT_EQ(listed["accounts"][1]["lastUsedAt"], "9999-12-31T23:59:59.999999999Z");
  // In UTC this moment falls an hour before year 0, which a four-digit year cannot express, so the
  // offset is kept. The next one converts normally: 20:17:40 at -04:00 is 00:17:40Z on the
  // following day.
  EXPECT_EQ(listed["accounts"][2]["createdAt"], "0000-01-01T00:00:00+01:00");
  EXPECT_EQ(listed["accounts"][2]["lastUsedAt"], "1969-07-21T00:17:40Z");

  // Adding an account loads the list, changes it and saves it, so an account lost in reading would
  // be lost from the file here.
  ok("add_account", R"({"accountType":"OFFLINE","username":"Steve"})");
  for (const auto& e : stdfs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
  const auto saved = load_accounts();
  ASSERT_EQ(saved.accounts.size(), 4u);
  EXPECT_EQ(saved.active_account_id, "microsoft-069a79f444e94726a5befca90e38aaf5");
  ASSERT_TRUE(saved.accounts[0].tokens);
  EXPECT_EQ(saved.accounts[0].tokens->refresh_token, "M.R3_refresh");
  const auto file_json = nlohmann::json::parse(read());
  EXPECT_EQ(file_json["accounts"][1]["createdAt"], "2300-01-01T00:00:00Z");
  EXPECT_EQ(file_json["accounts"][1]["lastUsedAt"], "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(file_json["accounts"][2]["createdAt"], "0000-01-01T00:00:00+01:00");
}

TEST_F(AccountCommandsTest, ActiveAccountFollowsItsRules) {
  EXPECT_TRUE(ok("get_active_account").is_null());
  // Sets no active account and uses the identifier "a" twice; duplicates are stored as given.
  ok("save_accounts", R"({"accountsData":{"accounts":[
      {"id":"a","type":"OFFLINE","profile":{"username":"A","uuid":"1"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z"},
      {"id":"b","type":"OFFLINE","profile":{"username":"B","uuid":"2"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z"},
      {"id":"a","type":"OFFLINE","profile":{"username":"A2","uuid":"3"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z"}]}})");
  // No active account: the first one answers; adding to a non-empty list keeps it none.
  EXPECT_EQ(ok("get_active_account")["id"], "a");
  ok("add_account", R"({"accountType":"OFFLINE","username":"C"})");
  EXPECT_FALSE(ok("get_accounts").contains("activeAccountId"));

  ok("set_active_account", R"({"accountId":"b"})");
  EXPECT_EQ(ok("get_active_account")["profile"]["username"], "B");
  ok("remove_account", R"({"accountId":"b"})");
  // Removing the active account passes the role to the first one left.
  EXPECT_EQ(ok("get_accounts")["activeAccountId"], "a");
  ok("remove_account", R"({"accountId":"a"})");  // both copies go
  auto left = ok("get_accounts");
  ASSERT_EQ(left["accounts"].size(), 1u);
  EXPECT_EQ(left["activeAccountId"], left["accounts"][0]["id"]);
  // With the last account gone, the active identifier is cleared as well, so the file returns to
  // its default form.
  ok("remove_account", nlohmann::json{{"accountId", left["accounts"][0]["id"]}}.dump());
  EXPECT_EQ(read(), "{\n  \"accounts\": []\n}");

  ok("save_accounts", R"({"accountsData":{"activeAccountId":"ghost","accounts":[
      {"id":"a","type":"OFFLINE","profile":{"username":"A","uuid":"1"},"authState":"offline","createdAt":"2025-01-01T00:00:00Z"}]}})");
  // Falling back to the first account applies when no active identifier is set. One that matches
  // no account answers null, and it is stored as given, not corrected.
  EXPECT_TRUE(ok("get_active_account").is_null());
  EXPECT_EQ(ok("get_accounts")["activeAccountId"], "ghost");
}

TEST_F(AccountCommandsTest, UnknownIdentifiersLeaveTheFileAlone) {
  ok("add_account", R"({"accountType":"OFFLINE","username":"Steve"})");
  const std::string before = read();
  // The payload names just the account. The skin command accepts a missing skinUrl, so it too gets
  // as far as the lookup and fails there.
  for (const char* cmd : {"remove_account", "set_active_account", "update_account_active_skin"}) {
    EXPECT_EQ(err(cmd, R"({"accountId":"offline-nobody"})"), "Account offline-nobody not found");
    EXPECT_EQ(read(), before);
  }
}

TEST_F(AccountCommandsTest, ActiveSkinIsSetAndRemoved) {
  auto a = ok("add_account", R"({"accountType":"OFFLINE","username":"Steve"})");
  const std::string id = a["id"];
  ok("update_account_active_skin", nlohmann::json{{"accountId", id}, {"skinUrl", "https://s/x.png"}}.dump());
  EXPECT_EQ(ok("get_accounts")["accounts"][0]["profile"]["activeSkinUrl"], "https://s/x.png");
  // Null removes the member from the profile; it does not remain as a null value.
  ok("update_account_active_skin", nlohmann::json{{"accountId", id}, {"skinUrl", nullptr}}.dump());
  EXPECT_FALSE(ok("get_accounts")["accounts"][0]["profile"].contains("activeSkinUrl"));
}

TEST_F(AccountCommandsTest, SaveAccountsRefusesWhatTheReaderRefuses) {
  ok("add_account", R"({"accountType":"OFFLINE","username":"Steve"})");
  const std::string before = read();
  // The same bad value that makes a file load as empty is an error when it arrives as an argument.
  // The call ends before anything is saved, and the message names both the argument and the
  // command.
  std::string e = err("save_accounts", R"({"accountsData":{"accounts":[
      {"id":"a","type":"OFFLINE","profile":{"username":"A","uuid":"1"},"authState":"Expired","createdAt":"2025-01-01T00:00:00Z"}]}})");
  EXPECT_EQ(e.rfind("invalid args `accountsData` for command `save_accounts`: unknown variant `Expired`", 0), 0u) << e;
  EXPECT_EQ(read(), before);
}

TEST_F(AccountCommandsTest, TokensTravelPlainInResultsAndArguments) {
  ok("save_accounts", R"({"accountsData":{"accounts":[{"id":"microsoft-1","type":"MICROSOFT",
      "profile":{"username":"A","uuid":"1"},"authState":"authenticated",
      "tokens":{"refreshToken":"rt-secret","accessToken":"at-secret","expiresAt":1700000000},
      "createdAt":"2025-01-01T00:00:00Z"}]}})");
  // Sealing happens on the way to the file, so the page sends and receives the plain values while
  // the disk never shows this one.
  EXPECT_EQ(read().find("rt-secret"), std::string::npos);
  auto got = ok("get_accounts");
  EXPECT_EQ(got["accounts"][0]["tokens"]["refreshToken"], "rt-secret");
  EXPECT_EQ(got["accounts"][0]["tokens"]["accessToken"], "at-secret");
  EXPECT_EQ(got["accounts"][0]["tokens"]["expiresAt"], 1700000000);
}

}  // namespace
}  // namespace corvalith::commands::accounts
