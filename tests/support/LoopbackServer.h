#pragma once
#include "update/Http.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kv::test
{
/** A small HTTP/1.0 server on 127.0.0.1 (a free port) for tests that talk to
    a web service. One connection at a time, closed after each answer. The
    handler sees the request's path and headers and describes the answer.
    While it exists, the update client accepts plain http to loopback. */
class LoopbackServer
{
public:
    struct Request
    {
        std::string path;    ///< with the query
        std::string headers; ///< the raw header lines
    };

    struct Answer
    {
        int status = 200;
        std::string body;
        std::string extraHeaders;              ///< whole lines, each ending in "\r\n"
        bool announceLength = true;            ///< send Content-Length
        int delayMs = 0;                       ///< wait before answering
        size_t stallAfter = std::string::npos; ///< stop sending after this many body bytes
        int stallMs = 0;                       ///< how long the stall lasts (the server's stop ends it early)
        int trickleMs = 0;                     ///< pause between pieces of the body
        size_t pieceBytes = 65536;             ///< the size of those pieces
    };

    using Handler = std::function<Answer (const Request&)>;

    explicit LoopbackServer (Handler h) : handler (std::move (h))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind (listener, (sockaddr*)&address, sizeof (address)) != 0 || ::listen (listener, 8) != 0)
            return;
        socklen_t length = sizeof (address);
        ::getsockname (listener, (sockaddr*)&address, &length);
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { run(); });
    }

    ~LoopbackServer()
    {
        {
            std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        wake.notify_all();
        ::shutdown (listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close (listener);
    }

    /** "http://127.0.0.1:<port>" + path. */
    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    int requestCount() const { return requests.load(); }

    /** The last request seen (path and headers). */
    Request lastRequest() const
    {
        std::lock_guard<std::mutex> hold (lock);
        return last;
    }

    int port = 0;

private:
    bool pause (int ms)
    {
        std::unique_lock<std::mutex> hold (lock);
        return !wake.wait_for (hold, std::chrono::milliseconds (ms), [this] { return stopping; });
    }

    static bool sendAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= (size_t)sent;
        }
        return true;
    }

    void run()
    {
        for (;;)
        {
            const int fd = ::accept (listener, nullptr, nullptr);
            if (fd < 0)
                return;
            serve (fd);
            ::close (fd);
        }
    }

    void serve (int fd)
    {
        std::string head;
        char buffer[4096];
        while (head.find ("\r\n\r\n") == std::string::npos)
        {
            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
            if (got <= 0)
                return;
            head.append (buffer, (size_t)got);
        }
        Request request;
        const auto firstSpace = head.find (' ');
        const auto secondSpace = head.find (' ', firstSpace + 1);
        request.path = head.substr (firstSpace + 1, secondSpace - firstSpace - 1);
        request.headers = head.substr (head.find ("\r\n") + 2);
        {
            std::lock_guard<std::mutex> hold (lock);
            last = request;
        }
        ++requests;

        const auto answer = handler (request);
        if (answer.delayMs > 0 && !pause (answer.delayMs))
            return;

        std::string out = "HTTP/1.0 " + std::to_string (answer.status) + " X\r\nConnection: close\r\n";
        if (answer.announceLength)
            out += "Content-Length: " + std::to_string (answer.body.size()) + "\r\n";
        out += answer.extraHeaders + "\r\n";
        if (!sendAll (fd, out.data(), out.size()))
            return;

        const size_t sendable = std::min (answer.stallAfter, answer.body.size());
        for (size_t at = 0; at < sendable;)
        {
            const size_t piece = std::min<size_t> (std::max<size_t> (answer.pieceBytes, 1), sendable - at);
            if (!sendAll (fd, answer.body.data() + at, piece))
                return;
            at += piece;
            if (answer.trickleMs > 0 && !pause (answer.trickleMs))
                return;
        }
        if (sendable < answer.body.size())
            pause (answer.stallMs);
    }

    update::LoopbackHttpForTests plainHttpAllowed;
    Handler handler;
    int listener = -1;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    Request last;
    std::atomic<int> requests{0};
    std::thread thread;
};
} // namespace kv::test
