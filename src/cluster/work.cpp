/*
 * Flattens a scoring job and its gene table into one run of bytes and moves it from rank 0 to the
 * others. packWork and unpackWork walk the same fields in the same order, the second checking each
 * count before it sizes anything. Rank 0 sends the byte count to each rank and then joins a
 * broadcast of the bytes; receiveWork mirrors those two steps, and a count of 0 means release.
 */
#include "cluster/work.hpp"

#include <cstring>
#include <string>

#include "cluster/protocol.hpp"
#include "cluster/transport.hpp"

namespace normscan {

namespace {

class Packer {
 public:
  // Copies the value's memory as it stands, so T must be trivially copyable and both ends must
  // agree on type widths and byte order.
  template <class T>
  void put(const T& value) {
    putBytes(&value, sizeof value);
  }
  void putBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<unsigned char> take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
};

class Unpacker {
 public:
  // Keeps a reference: the bytes must outlive the Unpacker.
  explicit Unpacker(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    return getBytes(&value, sizeof value);
  }
  bool getBytes(void* data, std::size_t size) {
    // at_ never passes the end, so this subtraction cannot wrap, as at_ + size could. A failed
    // read leaves at_ where it was.
    if (size > bytes_.size() - at_) return false;
    if (size > 0) std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

// The order of the puts is the whole format: a field added or moved here needs the same change in
// unpackWork. work.table must not be null.
std::vector<unsigned char> packWork(const ClusterWork& work) {
  const GeneTable& table = *work.table;
  Packer out;
  const JobSpec& job = work.job;
  out.put(static_cast<int>(job.measure));
  // The scale as the positional method number: 1 Ct values, 2 linear.
  out.put(job.scale == Scale::Ct ? 1 : 2);
  out.put(job.k);
  out.put(job.combinations);
  out.put(static_cast<unsigned char>(job.fast));
  out.put(static_cast<unsigned char>(job.publishedPairs));
  out.put(static_cast<unsigned char>(job.geometricMeans));
  out.put(work.top);
  out.put(static_cast<std::uint64_t>(job.groups.size()));
  out.putBytes(job.groups.data(), job.groups.size() * sizeof(int));
  out.put(table.genes);
  out.put(table.samples);
  for (const std::string& name : table.names) {
    out.put(static_cast<std::uint64_t>(name.size()));
    out.putBytes(name.data(), name.size());
  }
  out.put(static_cast<std::uint64_t>(table.values.size()));
  out.putBytes(table.values.data(), table.values.size() * sizeof(float));
  out.put(static_cast<std::uint64_t>(table.precise.size()));
  out.putBytes(table.precise.data(), table.precise.size() * sizeof(double));
  return out.take();
}

bool unpackWork(const std::vector<unsigned char>& bytes, ClusterWork& work, GeneTable& table) {
  Unpacker in(bytes);
  JobSpec& job = work.job;
  std::uint64_t count = 0;
  int measure = 0, method = 0;
  unsigned char fast = 0, publishedPairs = 0, geometricMeans = 0;
  // Flags travel as bytes and must be 0 or 1 before they become bool. The group count is compared
  // by division because count * sizeof(int) could wrap: 2^62 * 4 is 0 in 64 bits.
  if (!in.get(measure) || measure < static_cast<int>(Measure::GeNorm) ||
      measure > static_cast<int>(Measure::DeltaCt) || !in.get(method) ||
      (method != 1 && method != 2) || !in.get(job.k) || !in.get(job.combinations) ||
      !in.get(fast) || fast > 1 || !in.get(publishedPairs) || publishedPairs > 1 ||
      !in.get(geometricMeans) || geometricMeans > 1 || !in.get(work.top) || !in.get(count) ||
      count > in.left() / sizeof(int)) {
    return false;
  }
  job.measure = static_cast<Measure>(measure);
  job.scale = method == 1 ? Scale::Ct : Scale::Linear;
  job.fast = fast != 0;
  job.publishedPairs = publishedPairs != 0;
  job.geometricMeans = geometricMeans != 0;
  job.groups.resize(count);
  if (!in.getBytes(job.groups.data(), count * sizeof(int))) return false;
  // Each name takes at least its 8-byte length, so 800 bytes left allow at most 100 genes; this
  // bounds the allocation below.
  if (!in.get(table.genes) || !in.get(table.samples) || table.genes < 0 || table.samples < 0 ||
      static_cast<std::uint64_t>(table.genes) > in.left() / sizeof(std::uint64_t)) {
    return false;
  }
  table.names.assign(static_cast<std::size_t>(table.genes), std::string());
  for (std::string& name : table.names) {
    if (!in.get(count) || count > in.left()) return false;
    name.resize(count);
    if (!in.getBytes(name.data(), count)) return false;
  }
  // Widened before multiplying: 100000 genes by 50000 samples overflows a 32-bit int.
  const std::uint64_t cells =
      static_cast<std::uint64_t>(table.genes) * static_cast<std::uint64_t>(table.samples);
  if (!in.get(count) || count != cells || count > in.left() / sizeof(float)) return false;
  table.values.resize(count);
  if (!in.getBytes(table.values.data(), count * sizeof(float))) return false;
  // precise is empty or has one entry per cell, and must end the bytes exactly: with 6 cells, 48
  // bytes left pass and 50 fail.
  if (!in.get(count) || (count != 0 && count != cells) || count != in.left() / sizeof(double) ||
      in.left() % sizeof(double) != 0) {
    return false;
  }
  table.precise.resize(count);
  if (!in.getBytes(table.precise.data(), count * sizeof(double))) return false;
  // Points into the caller's table, which must outlive work.
  work.table = &table;
  return true;
}

void shareWork(const ClusterWork& work) {
  std::vector<unsigned char> bytes = packWork(work);
  const std::uint64_t size = bytes.size();
  // The size goes ahead because broadcastBytes needs the same size on every rank. It is never 0,
  // since the fixed fields are always packed.
  for (int rank = 1; rank < clusterSize(); ++rank) sendMessage(rank, kTagWork, &size, sizeof size);
  broadcastBytes(bytes.data(), bytes.size());
}

Received receiveWork(ClusterWork& work, GeneTable& table) {
  std::uint64_t size = 0;
  receiveValue(waitForMessage(0, kTagWork), size);
  if (size == 0) return Received::Released;
  std::vector<unsigned char> bytes(size);
  // Joined before any check of the content, so unreadable work still leaves this rank in step with
  // the others.
  broadcastBytes(bytes.data(), bytes.size());
  return unpackWork(bytes, work, table) ? Received::Work : Received::Unreadable;
}

void releaseClusterRanks() {
  if (clusterRank() != 0) return;
  const std::uint64_t none = 0;
  for (int rank = 1; rank < clusterSize(); ++rank) sendMessage(rank, kTagWork, &none, sizeof none);
}

}  // namespace normscan
