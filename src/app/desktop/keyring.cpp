#include "app/desktop/keyring.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace app::desktop {

// What the worker and the main thread share; the worker keeps it (and the
// store) alive after the Keyring is gone.
struct Keyring::Shared {
    std::shared_ptr<platform::SecretStore> store;
    std::function<void()> wake;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Outcome> queue;  // calls to make (an Outcome without its result yet)
    std::vector<Outcome> done;
    bool busy = false;  // the worker is inside a call
    bool ending = false;
    bool started = false;
};

namespace {

void work(std::shared_ptr<Keyring::Shared> s) {
    std::unique_lock lock(s->mu);
    for (;;) {
        s->cv.wait(lock, [&] { return s->ending || !s->queue.empty(); });
        if (s->queue.empty()) return;
        Keyring::Outcome call = std::move(s->queue.front());
        s->queue.pop_front();
        s->busy = true;
        lock.unlock();
        try {
            if (call.op == Keyring::Outcome::Op::Get) {
                auto got = s->store->get(call.key);
                if (got) call.value = std::move(*got);
                else call.error = std::move(got.error());
            } else if (auto st = s->store->set(call.key, call.secret); !st) {
                call.error = std::move(st.error());
            }
        } catch (const std::exception& e) {
            call.error = util::Error(e.what());
        }
        lock.lock();
        s->busy = false;
        s->done.push_back(std::move(call));
        s->cv.notify_all();
        if (s->wake) {
            lock.unlock();
            s->wake();
            lock.lock();
        }
    }
}

}  // namespace

Keyring::Keyring(std::shared_ptr<platform::SecretStore> store, std::function<void()> wake)
    : shared_(std::make_shared<Shared>()) {
    shared_->store = std::move(store);
    shared_->wake = std::move(wake);
}

Keyring::~Keyring() {
    std::lock_guard lock(shared_->mu);
    shared_->ending = true;
    shared_->cv.notify_all();
}

namespace {

// Queues a call, starting the worker with the first one. Without a thread
// the call fails at once rather than blocking the caller.
void queue(const std::shared_ptr<Keyring::Shared>& s, Keyring::Outcome call) {
    std::lock_guard lock(s->mu);
    if (!s->started) {
        try {
            std::thread(work, s).detach();
            s->started = true;
        } catch (const std::system_error& e) {
            call.error = util::Error(e.what()).context("starting the keyring's worker");
            s->done.push_back(std::move(call));
            return;
        }
    }
    s->queue.push_back(std::move(call));
    s->cv.notify_all();
}

}  // namespace

void Keyring::get(std::string key) {
    Outcome call;
    call.op = Outcome::Op::Get;
    call.key = std::move(key);
    queue(shared_, std::move(call));
}

void Keyring::set(std::string key, std::string secret) {
    Outcome call;
    call.op = Outcome::Op::Set;
    call.key = std::move(key);
    call.secret = std::move(secret);
    queue(shared_, std::move(call));
}

std::vector<Keyring::Outcome> Keyring::take() {
    std::lock_guard lock(shared_->mu);
    return std::exchange(shared_->done, {});
}

bool Keyring::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mu);
    return shared_->cv.wait_for(lock, limit, [&] { return shared_->queue.empty() && !shared_->busy; });
}

}  // namespace app::desktop
