// The share token and the keyring: every call runs on the keyring's worker,
// so a keyring behind a password prompt never holds the main thread, and the
// end of the application waits for it only a few seconds.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/desktop/keyring.h"
#include "app/shell/app.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A store whose calls wait until the test lets them go, as the keyring does
// behind "Choose password for new keyring"; `fail` makes them fail then.
class PromptingStore final : public platform::SecretStore {
public:
    util::Result<std::optional<std::string>> get(std::string_view key) override {
        wait_turn();
        if (fail) return util::fail("the keyring is locked");
        auto it = items.find(key);
        if (it == items.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    util::Status set(std::string_view key, std::string_view secret) override {
        wait_turn();
        if (fail) return util::fail("the prompt was dismissed");
        std::lock_guard lock(mu);
        items[std::string(key)] = std::string(secret);
        return {};
    }
    util::Status erase(std::string_view key) override {
        wait_turn();
        items.erase(std::string(key));
        return {};
    }
    void answer() {
        std::lock_guard lock(mu);
        answered = true;
        cv.notify_all();
    }
    int calls() {
        std::lock_guard lock(mu);
        return started;
    }

    std::atomic<bool> fail = false;
    std::map<std::string, std::string, std::less<>> items;

private:
    void wait_turn() {
        std::unique_lock lock(mu);
        ++started;
        cv.wait(lock, [&] { return answered; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    int started = 0;
};

app::Services with(std::shared_ptr<platform::SecretStore> store) {
    app::Services s;
    s.secrets = std::move(store);
    return s;
}

// Polls the application's keyring until `done` holds (the worker wakes the
// loop; here the test is the loop).
template <class F>
bool wait_for(app::App& a, F done, std::chrono::seconds limit = 30s) {
    const auto end = Steady::now() + limit;
    while (Steady::now() < end) {
        a.poll_keyring();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Keyring, AStoreWaitingForItsPromptHoldsNeitherTheSaveNorTheEnd) {
    test_support::TempHome home;
    auto store = std::make_shared<PromptingStore>();
    app::App a(with(store));
    a.settings.share_handle = "my-name";
    a.settings.share_token = "tok-SECRET";

    const auto t0 = Steady::now();
    a.save_settings();  // the file now, the token on the worker
    a.save_settings();  // the same token is not handed over twice
    // A save that waited on the store would never return (nobody answers
    // its prompt); the bound only leaves room for a slow machine.
    EXPECT_LT(Steady::now() - t0, 10s);
    const std::string file = test_support::slurp(app::home::settings_path());
    EXPECT_NE(file.find("\"share_handle\": \"my-name\""), std::string::npos) << file;
    EXPECT_EQ(file.find("tok-SECRET"), std::string::npos) << file;

    // Nobody answers the prompt: the end waits a few seconds, not for good.
    const auto t1 = Steady::now();
    ::testing::internal::CaptureStderr();
    a.last_save();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto waited = Steady::now() - t1;
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 10s);
    EXPECT_NE(err.find("the keyring did not answer"), std::string::npos) << err;
    EXPECT_EQ(store->calls(), 1);

    // Once answered, the token is in the keyring.
    store->answer();
    EXPECT_TRUE(wait_for(a, [&] { return a.keyring_token == std::optional<std::string>("tok-SECRET"); }));
    EXPECT_EQ(store->items.at(std::string(app::home::kShareTokenKey)), "tok-SECRET");
}

TEST(Keyring, ATokenTheKeyringRefusesIsKeptForThisRunAndTheClaimSaysSo) {
    test_support::TempHome home;
    auto store = std::make_shared<PromptingStore>();
    store->fail = true;
    store->answer();
    app::App a(with(store));
    a.settings.share_handle = "my-name";
    a.settings.share_token = "tok-SECRET";
    ::testing::internal::CaptureStderr();
    a.save_settings();
    EXPECT_TRUE(wait_for(a, [&] { return !a.keyring_asked; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vellamor: the keyring: the prompt was dismissed"), std::string::npos) << err;
    EXPECT_EQ(a.settings.share_token, "tok-SECRET");  // in memory for this run
    EXPECT_FALSE(a.keyring_token);
    EXPECT_EQ(test_support::slurp(app::home::settings_path()).find("tok-SECRET"), std::string::npos);
}

TEST(Keyring, TheStoredTokenArrivesAfterTheStart) {
    test_support::TempHome home;
    auto store = std::make_shared<PromptingStore>();
    store->items[std::string(app::home::kShareTokenKey)] = "tok-KEPT";
    app::App a(with(store));
    app::prepare(a, std::nullopt);  // asks the keyring, does not wait for it
    EXPECT_FALSE(a.settings.share_token);
    store->answer();
    EXPECT_TRUE(wait_for(a, [&] { return a.settings.share_token.has_value(); }));
    EXPECT_EQ(a.settings.share_token, "tok-KEPT");
}

}  // namespace
