/*
 * Checks how a second start hands its document to the running application. hand_over connects to a
 * Unix socket in the runtime folder, and OpenHandler on the other end queues an Open command for a
 * path or ShowWindow for none. The fixture gives each test its own folder and empties the
 * process-wide command queue before and after it, so nothing leaks between tests.
 */
#include "app/desktop/open_handler.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/shell/queue.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OpenHandler : public ::testing::Test {
protected:
    OpenHandler() {
        // The socket is refused in a folder that others can enter, so the folder is closed to them
        // first.
        fs::permissions(runtime.path(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        ::setenv("DISPLAY", ":4711", 1);
        app::take_queue();
    }
    ~OpenHandler() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        app::take_queue();
    }
    // The commands the handler queued, waiting for them to arrive.
    std::vector<app::Cmd> queued(size_t n) {
        std::vector<app::Cmd> all;
        // Commands arrive from the handler with a delay. The loop polls up to 400 times with 5 ms
        // between, about 2 seconds, and returns what it has if fewer than n came.
        for (int i = 0; i < 400 && all.size() < n; ++i) {
            for (auto& c : app::take_queue()) all.push_back(std::move(c));
            if (all.size() < n) usleep(5000);
        }
        return all;
    }
    test_support::TempDir runtime;
};

TEST_F(OpenHandler, ASecondStartHandsItsDocumentOverMadeAbsolute) {
    EXPECT_FALSE(app::desktop::hand_over(fs::path("Demo.vellamor")));  // nobody listens yet
    auto h = app::desktop::OpenHandler::listen();
    ASSERT_TRUE(h) << h.error().joined();
    auto path = app::desktop::open_socket_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), runtime.path());
    EXPECT_EQ(path->filename(), "vellamor-open-_4711.sock");
    struct stat st;
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(app::desktop::hand_over(fs::path("Demo.vellamor")));
    EXPECT_TRUE(app::desktop::hand_over(std::nullopt));
    auto cmds = queued(2);
    ASSERT_EQ(cmds.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<app::Cmd::Open>(cmds[0].v));
    // The path is made absolute against the sender's working directory, since the receiver may run
    // in another one.
    EXPECT_EQ(std::get<app::Cmd::Open>(cmds[0].v).path, fs::current_path() / "Demo.vellamor");
    EXPECT_TRUE(std::holds_alternative<app::Cmd::ShowWindow>(cmds[1].v));

    // Destroying the handler also removes its socket file, so a later start finds no listener.
    h->reset();
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_FALSE(app::desktop::hand_over(fs::path("/x.vellamor")));
}

TEST_F(OpenHandler, ALeftOverSocketIsReplacedAndALiveOneIsNot) {
    auto path = app::desktop::open_socket_path();
    ASSERT_TRUE(path);
    // A socket file whose application is gone.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    std::strncpy(a.sun_path, path->c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing a bound socket leaves its file behind, which is just the state after a crash: the
    // path exists but nobody answers.
    close(fd);
    auto h = app::desktop::OpenHandler::listen();
    ASSERT_TRUE(h) << h.error().joined();
    // The first handler is still alive in h, so this one must fail instead of taking over its
    // socket.
    auto second = app::desktop::OpenHandler::listen();
    EXPECT_FALSE(second);
}

TEST_F(OpenHandler, ARequestThatIsNotAnAbsolutePathIsRefused) {
    auto h = app::desktop::OpenHandler::listen();
    ASSERT_TRUE(h);
    auto path = app::desktop::open_socket_path();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path->c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The length 3 in four bytes, low byte first, then "a/b", which is a relative path.
    const char msg[] = {3, 0, 0, 0, 'a', '/', 'b'};
    ASSERT_EQ(write(fd, msg, sizeof msg), ssize_t(sizeof msg));
    // Starts as 9, so that a 0 below can only have come from the handler.
    char answer = 9;
    ASSERT_EQ(read(fd, &answer, 1), 1);
    EXPECT_EQ(answer, 0);
    close(fd);
    EXPECT_TRUE(app::take_queue().empty());
}

TEST_F(OpenHandler, AFolderOthersCanEnterIsNotUsed) {
    // The execute bit for others is enough to have the folder refused, even without read or write.
    fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::others_exec);
    EXPECT_FALSE(app::desktop::open_socket_path());
    EXPECT_FALSE(app::desktop::OpenHandler::listen());
}

}  // namespace
