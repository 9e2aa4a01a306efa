// A SCSI transport for tests: records every command block and answers as
// the test's drive-behind-a-bridge would, through one answering function.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "devices/Scsiutil.h"

namespace d2::test {

// Records each command in calls and then asks the test's function for a ScsiReply, which the three
// transfer methods turn into a return value, status, data and moved length. The record is made
// before the answer, so a command shows up in calls even when its transport fails. The answering
// function can keep state of its own to answer a sequence of commands.
enum class ScsiDirection { None, In, Out };

struct ScsiCall {
  std::vector<uint8_t> cdb;
  ScsiDirection direction = ScsiDirection::None;
  uint32_t asked = 0;         // buffer length the caller offered
  std::vector<uint8_t> sent;  // the data of a data-out
};

struct ScsiReply {
  bool carried = true;          // false: the transport itself failed
  uint8_t status = kScsiStatusGood;
  std::vector<uint8_t> data;    // data-in bytes; more than asked is cut
  int64_t moved = -1;           // reported moved length; -1: data.size() (data-in) or asked (data-out)
};

class FakeScsi : public clScsi {
 public:
  using Answer = std::function<ScsiReply(const ScsiCall&)>;
  explicit FakeScsi(Answer answer = {}) : answer_(std::move(answer)) {}

  bool IsClass(std::string_view name) const override { return name == "FakeScsi" || clScsi::IsClass(name); }
  void Open() override { ++opens; }
  void Close() override { ++closes; }

  bool NonData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* status) override {
    ScsiCall call = Record(cdb, cdbLength, ScsiDirection::None, 0);
    ScsiReply reply = Reply(call);
    // A reply that was not carried leaves the caller's status untouched.
    if (!reply.carried) return false;
    if (status) *status = reply.status;
    return true;
  }
  bool DataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* length, uint8_t* status) override {
    ScsiCall call = Record(cdb, cdbLength, ScsiDirection::In, length ? *length : 0);
    ScsiReply reply = Reply(call);
    if (!reply.carried) return false;
    // A 36-byte reply to a caller offering 16 copies 16; a null length counts as an offer of 0.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), call.asked));
    if (n && buffer) std::memcpy(buffer, reply.data.data(), n);
    // A scripted moved length is reported as it stands, even when it differs from the bytes
    // copied, so a test can play a transport that misreports.
    if (length) *length = reply.moved >= 0 ? static_cast<uint32_t>(reply.moved) : n;
    if (status) *status = reply.status;
    return true;
  }
  bool DataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t* length,
               uint8_t* status) override {
    ScsiCall call = Record(cdb, cdbLength, ScsiDirection::Out, length ? *length : 0);
    // The buffer must hold *length bytes. The data goes into the stored record first, then into
    // the local copy so the answering function sees it too.
    if (buffer) calls.back().sent.assign(buffer, buffer + call.asked);
    call.sent = calls.back().sent;
    ScsiReply reply = Reply(call);
    if (!reply.carried) return false;
    if (length) *length = reply.moved >= 0 ? static_cast<uint32_t>(reply.moved) : call.asked;
    if (status) *status = reply.status;
    return true;
  }

  std::vector<ScsiCall> calls;
  int opens = 0;
  int closes = 0;

 private:
  // Returns a copy, since a reference into calls would dangle if the vector grew while the answer
  // was being made.
  ScsiCall Record(const uint8_t* cdb, uint32_t cdbLength, ScsiDirection direction, uint32_t asked) {
    ScsiCall call;
    if (cdb) call.cdb.assign(cdb, cdb + cdbLength);
    call.direction = direction;
    call.asked = asked;
    calls.push_back(call);
    return call;
  }
  // With no answering function, each command fails as not carried.
  ScsiReply Reply(const ScsiCall& call) { return answer_ ? answer_(call) : ScsiReply{false, 0, {}, -1}; }

  Answer answer_;
};

}  // namespace d2::test
