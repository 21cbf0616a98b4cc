// Overlapping get_physical_path calls each receive their own answer.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dazuzoveda/getphypath.h>

#include "host/control_node.h"
#include "multipath_fake.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;

constexpr int kThreads = 8;
constexpr int kCalls = 200;

// A driver that answers every disk with routes of its own: the unit addresses carry the
// client's last component, and each disk has as many routes as its number plus one.
std::atomic<int> in_flight{0};
std::atomic<int> most_in_flight{0};
std::atomic<bool> gate_open{false};

// The first requests wait until every thread has one in flight, so the calls surely overlap
// (bounded, so that a fault shows as a failure, not a hang).
void wait_for_everyone(int now) {
  if (now == kThreads) gate_open = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gate_open.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

int echo_open(const char*) { return 1000; }
void echo_close(int) {}

int echo_request(int, unsigned long, void* arg) {
  using namespace wire;
  int now = ++in_flight;
  for (int seen = most_in_flight.load();
       now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
  }
  wait_for_everyone(now);
  auto* request = static_cast<unsigned char*>(arg);
  std::string client(reinterpret_cast<const char*>(load_ptr(request + kClientPath)));
  std::string last = client.substr(client.rfind('@') + 1);  // "g<n>"
  uint32_t routes = static_cast<uint32_t>(std::stoi(last.substr(1)) + 1);
  uint32_t elements = load<uint32_t>(request + kElementCount);
  unsigned char* records = load_ptr(request + kReturnBuffer);
  for (uint32_t i = 0; records != nullptr && i < std::min(elements, routes); ++i) {
    unsigned char* record = records + i * kRecordSize;
    std::string controller = "/ctl@" + std::to_string(i);
    std::string address = last + "," + std::to_string(i);
    std::memcpy(record + kController, controller.c_str(), controller.size() + 1);
    std::memcpy(record + kUnitAddress, address.c_str(), address.size() + 1);
    store<uint32_t>(record + kPathState, 1);
  }
  std::this_thread::yield();
  store<uint32_t>(load_ptr(request + kReturnedCount), routes);
  --in_flight;
  return 0;
}

TEST(PhysicalPathThreads, OverlappingCallsFillTheirOwnRecords) {
  in_sandbox([] {
    for (int t = 0; t < kThreads; ++t) {
      make_symlink("../../devices/scsi_vhci/disk@g" + std::to_string(t) + ":a,raw",
                   "/dev/rdsk/c1t" + std::to_string(t) + "d0s0");
    }
    static const dzv::host::control_node_ops ops{echo_open, echo_request, echo_close};
    dzv::host::set_control_node(&ops);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &wrong] {
        std::string name = "c1t" + std::to_string(t) + "d0s0";
        for (int call = 0; call < kCalls; ++call) {
          phypath_list* list = get_physical_path(name.c_str(), -1);
          bool right = list != nullptr && list->count == t + 1;
          for (int i = 0; right && i < list->count; ++i) {
            std::string want = "/ctl@" + std::to_string(i) + "/disk@g" + std::to_string(t) + "," +
                               std::to_string(i);
            right = want == list->paths[i];
          }
          if (!right) wrong++;
          if (list != nullptr) std::free(list->paths);
          std::free(list);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(most_in_flight.load(), kThreads) << "the calls did not overlap";
  });
}

}  // namespace
