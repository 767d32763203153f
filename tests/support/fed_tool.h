#pragma once
// The native tool reading "/dev/stdin" from a pipe the test writes piece by
// piece, its lines collected as they come: a test can change the tree or
// send a signal between two pieces. Own session, no terminal, stderr gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_runner.h"

namespace testing_support {

class FedTool {
public:
    FedTool(const std::vector<std::string>& args, const std::string& cwd) {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Built before the fork: the child only makes calls safe after it.
        std::vector<char*> argv{const_cast<char*>(PONDREL_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setsid();
            // The signals a test sends must reach the tool as a shell would deliver them.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
            int null_out = open("/dev/null", O_WRONLY);
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(null_out, 2);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execv(PONDREL_BINARY, argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_fd_ = out_pipe[0];
        reader_ = std::thread([this] { read_output(); });
    }

    ~FedTool() {
        end_input();
        if (!reaped_) {
            kill(pid_, SIGKILL);
            reap(true);
        }
        if (reader_.joinable()) reader_.join();
        close(out_fd_);
    }

    FedTool(const FedTool&) = delete;
    FedTool& operator=(const FedTool&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `bytes`; false once the tool no longer reads them.
    bool feed(const std::string& bytes) {
        if (in_ < 0) return false;
        // A reader gone must fail the write, not end the test binary.
        sigset_t pipe_signal, old;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
        size_t done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            ssize_t put = write(in_, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(put);
        }
        if (!ok) {
            timespec now{0, 0};
            sigtimedwait(&pipe_signal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }

    void end_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    void send(int sig) { kill(pid_, sig); }

    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }

    // Waits until the lines so far hold `text`; false after `timeout_ms`.
    bool wait_for_output(const std::string& text, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return out_.find(text) != std::string::npos || out_closed_;
        }) && out_.find(text) != std::string::npos;
    }

    // Waits for the tool to end, killing it after `timeout_seconds`; the
    // input stays open unless ended before, so a tool waiting for more waits on.
    ToolResult finish(int timeout_seconds) {
        ToolResult result;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
            if (reap(false)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!reaped_) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            reap(true);
        }
        if (reader_.joinable()) reader_.join();
        result.out = output();
        result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        return result;
    }

    // How the tool ended once finished: the signal that killed it, or 0.
    int killed_by() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

private:
    void read_output() {
        char buf[65536];
        for (;;) {
            ssize_t got = read(out_fd_, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (got <= 0) {
                out_closed_ = true;
                changed_.notify_all();
                return;
            }
            out_.append(buf, static_cast<size_t>(got));
            changed_.notify_all();
        }
    }

    bool reap(bool block) {
        for (;;) {
            pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r == pid_ || r < 0) reaped_ = true;
            return reaped_;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    bool out_closed_ = false;
};

}  // namespace testing_support
