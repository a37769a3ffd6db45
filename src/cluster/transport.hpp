// Rank discovery and the messages between the processes of a cluster run.
// In the MPI build (NORMSCAN_MPI) a process started by an MPI launcher
// (mpirun, srun) is one rank of the run; any other process, and every
// process of the plain build, is rank 0 of 1 and never sends a message.
// This is the only part of the program that calls MPI.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace normscan {

// Joins the run of the launcher that started this process, if any: call
// once, first thing in main. false when the process cannot take part as
// intended (the reason is on standard error); the process should then end.
bool startCluster(int* argc, char*** argv);
// Leaves it: call once at the end of main, on every rank.
void stopCluster();

int clusterRank();  // 0 .. clusterSize() - 1
int clusterSize();

// A message sent with startSend, in flight until done() or wait(); its
// bytes must stay untouched until then. Destroying it waits.
class PendingSend {
 public:
  PendingSend();
  ~PendingSend();
  PendingSend(PendingSend&& other) noexcept;
  PendingSend& operator=(PendingSend&& other) noexcept;
  PendingSend(const PendingSend&) = delete;
  PendingSend& operator=(const PendingSend&) = delete;

  bool active() const { return state_ != nullptr; }
  bool done();  // true once the bytes may be reused (or nothing was sent)
  void wait();

 private:
  friend PendingSend startSend(int to, int tag, const void* data, std::size_t size);
  struct State;
  std::unique_ptr<State> state_;
};

// Messages of up to kMaxMessageBytes bytes; tags are the caller's (0 and
// above). sendMessage returns once the bytes may be reused.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 30;
PendingSend startSend(int to, int tag, const void* data, std::size_t size);
void sendMessage(int to, int tag, const void* data, std::size_t size);

// A message that has arrived and waits to be received.
struct Arrival {
  int from = -1;
  int tag = -1;
  std::size_t size = 0;
};
inline constexpr int kAnyRank = -1;
inline constexpr int kAnyTag = -1;
// Looks for a message without waiting; from and tag may be kAnyRank and
// kAnyTag. Messages of one sender arrive in the order they were sent.
bool pollMessage(int from, int tag, Arrival& arrival);
// Waits (sleeping, not spinning) for such a message.
Arrival waitForMessage(int from, int tag);
// Receives the message found by pollMessage or waitForMessage into data
// (arrival.size bytes). Only one thread of a process receives.
void receiveMessage(const Arrival& arrival, void* data);

// Receives a message of exactly sizeof value bytes into value; one of any
// other size is received and dropped (false).
template <class T>
bool receiveValue(const Arrival& arrival, T& value) {
  if (arrival.size == sizeof value) {
    receiveMessage(arrival, &value);
    return true;
  }
  std::vector<unsigned char> other(arrival.size);
  receiveMessage(arrival, other.data());
  return false;
}

// A wait between two polls: ranks sleep instead of spinning in MPI (which
// would take a core from the scoring threads), 16 microseconds at first,
// doubling up to 128 while nothing comes (idlePolls counts the polls since
// something came). The kernel adds its timer slack to each.
void pauseBriefly(int& idlePolls);

// Sends size bytes from rank 0 to every rank (any size), or receives them
// on the others; every rank calls it with the same size.
void broadcastBytes(void* data, std::size_t size);

}  // namespace normscan
