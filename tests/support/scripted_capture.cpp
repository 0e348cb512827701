#include "tests/support/scripted_capture.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "capture/serial_queue.h"

namespace glowbeat::testing {
namespace {

template <typename T>
bool erase_value(std::vector<T>& values, T value) {
  const auto it = std::find(values.begin(), values.end(), value);
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

}  // namespace

const char* op_name(Op op) {
  switch (op) {
    case Op::create_process_tap:
      return "create_process_tap";
    case Op::read_tap_format:
      return "read_tap_format";
    case Op::create_aggregate_device:
      return "create_aggregate_device";
    case Op::create_io_proc:
      return "create_io_proc";
    case Op::start_device:
      return "start_device";
    case Op::stop_device:
      return "stop_device";
    case Op::destroy_io_proc:
      return "destroy_io_proc";
    case Op::destroy_aggregate_device:
      return "destroy_aggregate_device";
    case Op::destroy_process_tap:
      return "destroy_process_tap";
  }
  return "?";
}

std::string Call::text() const {
  std::ostringstream out;
  out << op_name(op) << '(';
  switch (op) {
    case Op::create_process_tap:
      out << tap_description.name;
      break;
    case Op::read_tap_format:
    case Op::destroy_process_tap:
      out << "tap=" << tap;
      break;
    case Op::create_aggregate_device:
      out << device_description.name;
      break;
    case Op::create_io_proc:
    case Op::destroy_aggregate_device:
      out << "dev=" << dev;
      break;
    case Op::start_device:
    case Op::stop_device:
    case Op::destroy_io_proc:
      out << "dev=" << dev << ", io=" << io;
      break;
  }
  out << ')';
  return out.str();
}

ScriptedCapture::ScriptedCapture() = default;

// Fed blocks still queued report back to this object when they have run.
ScriptedCapture::~ScriptedCapture() { drain(); }

void ScriptedCapture::fail(Op op, Status status, bool writes_out, int times) {
  std::lock_guard guard(lock);
  failures[op] = Failure{status, writes_out, times};
}

void ScriptedCapture::succeed(Op op) {
  std::lock_guard guard(lock);
  failures.erase(op);
}

void ScriptedCapture::set_format(const StreamFormat& f) {
  std::lock_guard guard(lock);
  format = f;
}

std::vector<Call> ScriptedCapture::calls() const {
  std::lock_guard guard(lock);
  return log;
}

std::vector<std::string> ScriptedCapture::call_texts() const {
  std::lock_guard guard(lock);
  std::vector<std::string> texts;
  texts.reserve(log.size());
  for (const Call& call : log) texts.push_back(call.text());
  return texts;
}

void ScriptedCapture::clear_calls() {
  std::lock_guard guard(lock);
  log.clear();
}

ScriptedCapture::Held ScriptedCapture::held() const {
  std::lock_guard guard(lock);
  return Held{taps, devices, io_order};
}

bool ScriptedCapture::running() const {
  std::lock_guard guard(lock);
  return !started.empty();
}

std::pair<Status, bool> ScriptedCapture::outcome(Op op) {
  const auto it = failures.find(op);
  if (it == failures.end()) return {0, false};
  const Failure failure = it->second;
  if (failure.times != kAlways && --it->second.times <= 0) failures.erase(it);
  return {failure.status, failure.writes_out};
}

void ScriptedCapture::record(Call call) { log.push_back(std::move(call)); }

Status ScriptedCapture::create_process_tap(const TapDescription& description, AudioObjectId& tap) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::create_process_tap, .tap_description = description});
  const auto [status, writes_out] = outcome(Op::create_process_tap);
  if (status == 0 || writes_out) {
    tap = next_tap++;
    taps.push_back(tap);
  }
  return status;
}

Status ScriptedCapture::read_tap_format(AudioObjectId tap, StreamFormat& out) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::read_tap_format, .tap = tap});
  const auto [status, writes_out] = outcome(Op::read_tap_format);
  if (status == 0 || writes_out) out = format;
  return status;
}

Status ScriptedCapture::create_aggregate_device(const AggregateDescription& description, AudioObjectId& dev) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::create_aggregate_device, .device_description = description});
  const auto [status, writes_out] = outcome(Op::create_aggregate_device);
  if (status == 0 || writes_out) {
    dev = next_device++;
    devices.push_back(dev);
  }
  return status;
}

Status ScriptedCapture::create_io_proc(AudioObjectId dev, SerialQueue& queue, IoBlock block,
                                       std::optional<IoProcId>& io) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::create_io_proc, .dev = dev, .queue = &queue});
  const auto [status, writes_out] = outcome(Op::create_io_proc);
  // A failed registration that wrote no id keeps nothing: the block, and all
  // it captured, goes when this call returns.
  if (status == 0 || writes_out) {
    io = next_io++;
    registrations[*io] = Registration{dev, &queue, std::make_shared<IoBlock>(std::move(block))};
    io_order.push_back(*io);
  }
  return status;
}

Status ScriptedCapture::start_device(AudioObjectId dev, IoProcId io) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::start_device, .dev = dev, .io = io});
  const auto [status, writes_out] = outcome(Op::start_device);
  if (status == 0) started.emplace_back(dev, io);
  return status;
}

Status ScriptedCapture::stop_device(AudioObjectId dev, IoProcId io) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::stop_device, .dev = dev, .io = io});
  erase_value(started, std::pair{dev, io});
  return outcome(Op::stop_device).first;
}

Status ScriptedCapture::destroy_io_proc(AudioObjectId dev, IoProcId io) {
  std::shared_ptr<IoBlock> released;  // let go after the lock: its captures' destructors run then
  std::lock_guard guard(lock);
  record(Call{.op = Op::destroy_io_proc, .dev = dev, .io = io});
  if (const auto it = registrations.find(io); it != registrations.end()) {
    released = std::move(it->second.block);
    registrations.erase(it);
    erase_value(io_order, io);
  }
  return outcome(Op::destroy_io_proc).first;
}

Status ScriptedCapture::destroy_aggregate_device(AudioObjectId dev) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::destroy_aggregate_device, .dev = dev});
  erase_value(devices, dev);
  return outcome(Op::destroy_aggregate_device).first;
}

Status ScriptedCapture::destroy_process_tap(AudioObjectId tap) {
  std::lock_guard guard(lock);
  record(Call{.op = Op::destroy_process_tap, .tap = tap});
  erase_value(taps, tap);
  return outcome(Op::destroy_process_tap).first;
}

bool ScriptedCapture::feed_async(std::vector<AudioBuffer> input) {
  std::shared_ptr<IoBlock> block;
  SerialQueue* queue = nullptr;
  {
    std::lock_guard guard(lock);
    if (io_order.empty()) return false;
    const Registration& registration = registrations.at(io_order.back());
    block = registration.block;
    queue = registration.queue;
    ++outstanding;
  }
  queue->post([this, block = std::move(block), input = std::move(input)]() mutable {
    (*block)(input);
    // Let go of the block before reporting the run, so that a drained test
    // sees the block's captures released once the registration is gone.
    block.reset();
    {
      std::lock_guard guard(lock);
      --outstanding;
    }
    finished.notify_all();
  });
  return true;
}

bool ScriptedCapture::feed(const std::vector<AudioBuffer>& input) {
  if (!feed_async(input)) return false;
  drain();
  return true;
}

void ScriptedCapture::drain() {
  std::unique_lock guard(lock);
  finished.wait(guard, [&] { return outstanding == 0; });
}

}  // namespace glowbeat::testing
