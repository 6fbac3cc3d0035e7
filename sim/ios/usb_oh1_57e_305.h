// /dev/usb/oh1/57e/305: the console's Bluetooth controller (USB device 057E:0305 on the I/O
// processor's host controller oh1), at the HCI level.
//
// USB framing as the I/O processor's USB interface carries it: ioctlv 0 a control transfer
// that brings an HCI command, ioctlv 2 an interrupt transfer on endpoint 0x81 that takes an HCI
// event, ioctlv 1 a bulk transfer of ACL data out on 0x02 or in on 0x82. Every vector and length
// is checked; a malformed transfer gets IPC_EINVAL. Reads wait in the controller until it has
// something for them, and what it has waits for a read.
//
// Every command is answered with Command Complete or Command Status and the standard status
// codes; inquiries run on the virtual clock in 1.28 s units through the inquiry-result filter,
// pages end at the page time-out, links get connection handles, ACL buffers come back with
// Number of Completed Packets, and HCI Reset drops every link and everything pending.
#pragma once

#include "sim/bluetooth/world.h"
#include "sim/clock.h"
#include "sim/ios/device.h"
#include "sim/scheduler.h"
#include "sim/trace.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sim::ios {

class UsbOh1_57e_305 : public Device {
  public:
    // The console's own device address.
    static constexpr bluetooth::Address kLocalAddress = 0x0017AB5A1E01;

    UsbOh1_57e_305(Clock& clock, Scheduler& iop, Trace& trace, bluetooth::World& world);
    ~UsbOh1_57e_305() override;

    s32 open(u32 mode, Decoded& decoded) override;
    s32 close(s32 handle, Decoded& decoded) override;
    s32 ioctlv(const IoctlvRequest& req, Decoded& decoded) override;

    // Baseband links up, for tests and front ends.
    size_t links() const { return links_.size(); }
    // Free ACL buffers of the controller.
    u16 free_acl_buffers() const { return free_acl_; }
    // The reads waiting on the event endpoint (or the ACL data endpoint) end with an I/O
    // error, as transfers the USB host controller failed.
    void fail_reads(bool acl);

  private:
    class AclLink;
    struct Read {
        Later later;
        Buffer buffer;
    };
    struct Filter {
        u8 condition; // 0 every device, 1 class of device, 2 address
        u32 cod = 0;
        u32 mask = 0;
        bluetooth::Address address = 0;
    };
    struct InquiryRun {
        u64 started_us;
        u64 end_us;
        u8 max_responses; // 0: unlimited
        u8 responses;
        std::vector<bluetooth::Address> answered; // each device answers once
    };

    s32 control(const IoctlvRequest& req, Decoded& decoded);
    s32 transfer(const IoctlvRequest& req, bool bulk, Decoded& decoded);
    s32 acl_out(const Buffer& data, Decoded& decoded);

    // What a command is answered with: its status, and for Command Complete the values after
    // it.
    struct Answer {
        u8 status;
        bluetooth::Bytes values = {};
    };

    // HCI: one command, and the events that answer it. command() checks the parameters'
    // length and the injected faults, and answers with what dispatch() gives, which sends each
    // command to the one method that carries it out.
    void command(u16 opcode, std::span<const u8> params, Decoded& decoded);
    Answer dispatch(u16 opcode, std::span<const u8> params, Decoded& decoded);
    Answer inquiry(std::span<const u8> params, Decoded& decoded);
    Answer inquiry_cancel();
    Answer create_connection(std::span<const u8> params, Decoded& decoded);
    Answer disconnect(std::span<const u8> params);
    Answer link_key_request_negative_reply(std::span<const u8> params) const;
    Answer write_link_policy_settings(std::span<const u8> params) const;
    Answer write_page_timeout(std::span<const u8> params, Decoded& decoded);
    Answer read_buffer_size() const;
    void event(u8 code, const bluetooth::Bytes& params);
    void complete(u16 opcode, u8 status, const bluetooth::Bytes& values = {});
    void status(u16 opcode, u8 status);
    void reset();
    u8 set_event_filter(std::span<const u8> p);
    bool passes_filter(const bluetooth::Peer& peer) const;
    void inquiry_tick();
    void end_inquiry();
    // Whether a link with the device at address is up, and whether a page for it is under way.
    bool linked(bluetooth::Address address) const;
    bool paging(bluetooth::Address address) const;
    void page(bluetooth::Address address, u64 started_us);
    void connection_complete(u8 status, u16 handle, bluetooth::Address address);
    // Ends the link of handle for reason one packet's time on the air from now, unless a reset
    // or another end comes first.
    void disconnect_later(u16 handle, u8 reason);
    void disconnected(u16 handle, u8 reason);
    void acl_in(u16 handle, bluetooth::Bytes frame);

    // Hands queued data to waiting reads.
    void pump(std::deque<bluetooth::Bytes>& queue, std::deque<Read>& reads, bool events);
    // Runs action at due_us on the I/O processor's clock unless generation (generation_ or
    // inquiry_generation_) has moved on by then.
    void at(u64 due_us, const u32& generation, Scheduler::Action action);

    Clock& clock_;
    Scheduler& iop_;
    Trace& trace_;
    bluetooth::World& world_;
    // Bumped by HCI Reset: what was scheduled before it no longer happens.
    u32 generation_ = 0;
    bool credit_ = true; // the host may send a command
    std::deque<bluetooth::Bytes> events_;
    std::deque<bluetooth::Bytes> acl_in_;
    std::deque<Read> event_reads_;
    std::deque<Read> acl_reads_;
    std::vector<Filter> filters_;
    // Slots of 0.625 ms a page goes on: 5.12 s until the host writes another, and after Reset.
    static constexpr u16 kDefaultPageTimeout = 0x2000;
    u16 page_timeout_ = kDefaultPageTimeout;
    std::optional<InquiryRun> inquiry_;
    // Bumped whenever an inquiry starts or ends (done, cancelled or by Reset): the steps
    // scheduled for an inquiry run only while it is under way.
    u32 inquiry_generation_ = 0;
    std::vector<bluetooth::Address> paging_;
    std::map<u16, std::unique_ptr<AclLink>> links_;
    u16 next_handle_ = 1;
    u16 free_acl_;
    u64 air_busy_until_ = 0; // the last frame from a device is on the air until then
};

} // namespace sim::ios
