#include "platform/net/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace sayloom {
namespace {

int connectTo(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

template <class F>
auto onQueue(IoQueue& queue, F f) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  queue.async([&] { task(); });
  return result.get();
}

TEST(IoQueueTest, RunsWorkInOrderOnItsOwnThread) {
  IoQueue queue("test.io");
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 5; ++i) queue.async([&, i] { order.push_back(i); });
  queue.async([&] {
    EXPECT_TRUE(queue.isCurrent());
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(queue.isCurrent());
}

TEST(TcpListenerTest, ServesLoopbackOnlyAndRefusesATakenPort) {
  IoQueue queue("test.io");
  std::string error;
  auto listener = onQueue(queue, [&] { return TcpListener::open(queue, 0, &error); });
  ASSERT_TRUE(listener) << error;
  std::uint16_t port = listener->port();
  ASSERT_NE(port, 0);

  std::promise<std::string> received;
  onQueue(queue, [&] {
    listener->start(
        [&](std::shared_ptr<TcpConnection> connection) {
          connection->receive(64, [&, connection](std::string_view data, bool, bool) {
            std::string echo(data);
            connection->send("echo " + echo, [&, connection, echo](bool ok) {
              EXPECT_TRUE(ok);
              connection->shutdownSend();
              received.set_value(echo);
            });
          });
        },
        [](const std::string& reason) { ADD_FAILURE() << reason; });
    return 0;
  });

  int fd = connectTo("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  ::send(fd, "hi", 2, 0);
  EXPECT_EQ(received.get_future().get(), "hi");
  char buffer[64];
  std::string reply;
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(reply, "echo hi");
  ::close(fd);

  // Another loopback address on the same port is not served.
  EXPECT_EQ(connectTo("127.0.0.2", port), -1);

  std::string taken;
  EXPECT_FALSE(onQueue(queue, [&] { return TcpListener::open(queue, port, &taken); }));
  EXPECT_FALSE(taken.empty());

  onQueue(queue, [&] {
    listener->cancel();
    listener.reset();
    return 0;
  });
  EXPECT_EQ(connectTo("127.0.0.1", port), -1);
}

}  // namespace
}  // namespace sayloom
