// The transform of one payload into its stored form (packed, then
// enciphered), on whichever thread runs it. It depends only on the bytes,
// the level and the key, so it gives the same result on any thread and in
// any order.
#include <atomic>

#include "archive/archive_format.h"
#include "archive/archive_internal.h"
#include "archive/payload_workers.h"  // IWYU pragma: associated
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {
namespace {

// The record a worker keeps of its packer's reports, for the writer thread to
// pass on; its answer is the writer's give-up.
int32_t RecordReport(void* context, uint32_t consumed, uint32_t written) {
  PayloadJob& job = *static_cast<PayloadJob*>(context);
  const uint64_t report = uint64_t{consumed} << 32 | written;
  const uint64_t size = job.streamed ? job.fileSize : job.bytes.size();
  if (consumed == size) {
    job.endReport.store(report, std::memory_order_relaxed);
    job.finished.store(true, std::memory_order_release);
    return 1;
  }
  job.lastReport.store(report, std::memory_order_relaxed);
  job.reports.fetch_add(1, std::memory_order_release);
  return job.giveUp.load(std::memory_order_relaxed) ? 0 : 1;
}

}  // namespace

void TransformPayload(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel,
                      PayloadProgress progress, void* context) {
  if (job.pack && !job.bytes.empty()) {
    ByteBlock packed;
    // Without room to pack, the stored form is always sound.
    if (packed.Reset(job.bytes.size() + archive_format::UNPACK_SLACK)) {
      PackOptions options;
      options.level = job.level;
      options.cancel = &cancel;
      options.progress = progress != nullptr ? progress : &RecordReport;
      options.progressContext = progress != nullptr ? context : &job;
      const uint32_t length = PackBlockWith(job.bytes.data(), packed.data(),
                                            static_cast<uint32_t>(job.bytes.size()), options);
      if (length != 0 && length < job.bytes.size()) {
        packed.Shrink(length);
        job.bytes = static_cast<ByteBlock&&>(packed);
        job.packed = true;
      }
    }
  }
  // A cancelled job is never written: nothing more to do for it.
  if (!job.encipher || cancel.load(std::memory_order_relaxed)) return;
  CipherResult enciphered = Encipher(job.bytes.span(), key);
  if (!enciphered.ok()) {
    job.failed = true;
    return;
  }
  const size_t size = enciphered.block.size();
  job.bytes = ByteBlock::Adopt(enciphered.block.release(), size);
}

void RunWriteJob(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel) {
  if (job.streamed) {
    PackStreamed(*job.streamed, job.level, &cancel, &RecordReport, &job);
    return;
  }
  if (job.readFrom != nullptr && !cancel.load(std::memory_order_relaxed)) {
    // A source that shrank since it was added leaves zeros at the end.
    File source = File::OpenForReading(*job.readFrom, job.sourcePath);
    if (!source.is_open() ||
        source.Read(job.bytes.data(), static_cast<uint32_t>(job.bytes.size())) < 0) {
      job.failure = EntryFailure::UNREADABLE_SOURCE;
      return;
    }
  }
  TransformPayload(job, key, cancel, nullptr, nullptr);
}

bool ToStoredForm(ByteBlock* block, bool pack, int32_t level, std::string_view key) {
  PayloadJob job;
  job.bytes = static_cast<ByteBlock&&>(*block);
  job.pack = pack;
  job.level = level;
  job.encipher = !key.empty();
  const std::atomic<bool> never{false};
  TransformPayload(job, key, never, nullptr, nullptr);
  *block = static_cast<ByteBlock&&>(job.bytes);
  return !job.failed;
}

}  // namespace quillmar::archive_internal
