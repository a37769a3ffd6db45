#include "cluster/transport.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#if NORMSCAN_MPI_BUILD
#include <mpi.h>
#endif

namespace normscan {

namespace {

int ownRank = 0;
int rankCount = 1;

// Started by a launcher of an MPI run: the variables the process managers
// of OpenMPI and PMIx / PMI (srun, hydra) give every process they start.
[[maybe_unused]] bool startedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

// srun started several tasks but none of them knows of the others (srun
// without an MPI plugin): every one would be rank 0 and write the same
// files.
[[maybe_unused]] bool unconnectedTasks() {
  const char* tasks = std::getenv("SLURM_STEP_NUM_TASKS");
  return rankCount == 1 && tasks != nullptr && std::atoi(tasks) > 1;
}

}  // namespace

#if NORMSCAN_MPI_BUILD

namespace {

bool initialised = false;

int toCount(std::size_t bytes) {
  if (bytes > kMaxMessageBytes) {
    std::fprintf(stderr, "normscan: a message of %zu bytes is too large\n", bytes);
    MPI_Abort(MPI_COMM_WORLD, 255);
  }
  return static_cast<int>(bytes);
}

}  // namespace

struct PendingSend::State {
  MPI_Request request = MPI_REQUEST_NULL;
};

bool startCluster(int* argc, char*** argv) {
  if (startedByLauncher()) {
    // The rank's MPI calls come from one thread at a time: the main thread,
    // or rank 0's hand-out thread while the main thread scores and writes.
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided);
    initialised = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &ownRank);
    MPI_Comm_size(MPI_COMM_WORLD, &rankCount);
    if (provided < MPI_THREAD_SERIALIZED && rankCount > 1) {
      if (ownRank == 0) std::fprintf(stderr, "normscan: this MPI library cannot serve threads\n");
      MPI_Abort(MPI_COMM_WORLD, 255);
    }
  }
  if (unconnectedTasks()) {
    std::fprintf(stderr,
                 "normscan: srun started %s tasks that do not form one MPI run; start them with "
                 "srun --mpi=pmix (or pmi2)\n",
                 std::getenv("SLURM_STEP_NUM_TASKS"));
    return false;
  }
  return true;
}

void stopCluster() {
  if (initialised) MPI_Finalize();
  initialised = false;
}

PendingSend startSend(int to, int tag, const void* data, std::size_t bytes) {
  PendingSend pending;
  pending.state_ = std::make_unique<PendingSend::State>();
  MPI_Isend(data, toCount(bytes), MPI_BYTE, to, tag, MPI_COMM_WORLD, &pending.state_->request);
  return pending;
}

bool PendingSend::done() {
  if (!state_) return true;
  int flag = 0;
  MPI_Test(&state_->request, &flag, MPI_STATUS_IGNORE);
  if (flag) state_.reset();
  return flag != 0;
}

void PendingSend::wait() {
  for (int idle = 0; !done();) pauseBriefly(idle);
}

void sendMessage(int to, int tag, const void* data, std::size_t bytes) {
  startSend(to, tag, data, bytes).wait();
}

bool pollMessage(int from, int tag, Arrival& arrival) {
  int flag = 0;
  MPI_Status status;
  MPI_Iprobe(from == kAnyRank ? MPI_ANY_SOURCE : from, tag == kAnyTag ? MPI_ANY_TAG : tag,
             MPI_COMM_WORLD, &flag, &status);
  if (!flag) return false;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  arrival.from = status.MPI_SOURCE;
  arrival.tag = status.MPI_TAG;
  arrival.size = static_cast<std::size_t>(count);
  return true;
}

Arrival waitForMessage(int from, int tag) {
  Arrival arrival;
  for (int idle = 0; !pollMessage(from, tag, arrival);) pauseBriefly(idle);
  return arrival;
}

void receiveMessage(const Arrival& arrival, void* data) {
  MPI_Recv(data, toCount(arrival.size), MPI_BYTE, arrival.from, arrival.tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void broadcastBytes(void* data, std::size_t bytes) {
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t piece = std::min(kMaxMessageBytes, bytes - done);
    MPI_Bcast(p + done, toCount(piece), MPI_BYTE, 0, MPI_COMM_WORLD);
    done += piece;
  }
}

#else  // one process: rank 0 of 1, nothing to send or receive

struct PendingSend::State {};

// One process has no one to send to or receive from: a call is a fault of
// the caller, reported without ending the process (the library may live in
// an interpreter's).
[[noreturn]] void noPeer() { throw std::logic_error("cluster: no other process in this build"); }

bool startCluster(int*, char***) { return true; }
void stopCluster() {}

PendingSend startSend(int, int, const void*, std::size_t) { noPeer(); }
bool PendingSend::done() { return true; }
void PendingSend::wait() {}
void sendMessage(int, int, const void*, std::size_t) { noPeer(); }
bool pollMessage(int, int, Arrival&) { return false; }
Arrival waitForMessage(int, int) { noPeer(); }
void receiveMessage(const Arrival&, void*) { noPeer(); }
void broadcastBytes(void*, std::size_t) {}

#endif

void pauseBriefly(int& idlePolls) {
  const int shift = std::min(idlePolls, 3);
  std::this_thread::sleep_for(std::chrono::microseconds(16 << shift));
  ++idlePolls;
}

int clusterRank() { return ownRank; }
int clusterSize() { return rankCount; }

PendingSend::PendingSend() = default;
PendingSend::~PendingSend() { wait(); }
PendingSend::PendingSend(PendingSend&& other) noexcept = default;
PendingSend& PendingSend::operator=(PendingSend&& other) noexcept {
  if (this != &other) {
    wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

}  // namespace normscan
