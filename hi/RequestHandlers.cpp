/*
 * Builds request frames and digests response frames through singly linked chains of handlers. Each
 * handler serves the codes in its own table and passes any other code to its successor. The
 * protocol-1.0 response processor decodes a frame into the capability records under their lock. It
 * then posts the answer's pair to the reply log, so the requesting thread stops waiting, and
 * checks length and checksum afterwards.
 */
#include "hi/RequestHandlers.h"

#include "hi/Caps.h"
#include "hi/Protocol.h"
#include "hi/ReplyLog.h"

namespace {

// Copies the connection's sticky outcome into the caller's status after an
// exchange; once the link status holds an error, every later call reports it.
// Never holds two status locks at once.
template <typename SetLast>
void Bookkeeping(tStatus* linkStatus, int32_t code, tStatus& status, SetLast setLast)
{
    if (!linkStatus)
        return;
    // When the caller hands in the link status itself, only the last code is recorded; otherwise
    // the caller's code is folded into the link status and the combined result is copied back.
    if (linkStatus != &status) {
        setLast(*linkStatus, code);
        linkStatus->SetCode(status.Code());
    } else {
        setLast(status, code);
    }
    status.CopyFrom(*linkStatus);
}

} // namespace

// ---- tBaseRequestHandler ----

tBaseRequestHandler::~tBaseRequestHandler()
{
    // The successor is only unlinked here; successors are freed solely by DeleteSuccessors.
    next_ = nullptr;
}

void tBaseRequestHandler::ProcessResponse(uint8_t code, const uint8_t* payload, uint32_t length,
                                          tStatus& status)
{
    if (status.HasError())
        return;
    if (next_)
        next_->ProcessResponse(code, payload, length, status);
    else
        status.SetCode(status::kMissingArgument);
}

void tBaseRequestHandler::GenerateCommand(int32_t code, const uint8_t* params, int32_t reserved,
                                          uint8_t* frame, int32_t* frameLength, tStatus& status)
{
    if (status.HasError())
        return;
    if (next_)
        next_->GenerateCommand(code, params, reserved, frame, frameLength, status);
    else
        status.SetCode(status::kMissingArgument);
}

void tBaseRequestHandler::Notify(uint8_t code, int32_t value)
{
    if (next_)
        next_->Notify(code, value);
}

void tBaseRequestHandler::AppendHandler(tBaseRequestHandler* handler)
{
    tBaseRequestHandler* last = this;
    while (last->next_)
        last = last->next_;
    // Appending the current tail to itself does nothing, which keeps the walk from meeting a
    // self-link.
    if (handler != last)
        last->next_ = handler;
}

void tBaseRequestHandler::DeleteSuccessors()
{
    if (!next_)
        return;
    // The recursion reaches the last handler before any delete runs, so the chain is freed from
    // its far end back.
    next_->DeleteSuccessors();
    delete next_;
    next_ = nullptr;
}

tCommandGenerator::~tCommandGenerator()
{
    links_.caps = nullptr;
}

tResponseProcessor::~tResponseProcessor()
{
    links_.caps = nullptr;
}

// ---- command generators ----

void tCommandGenerator_10::GenerateCommand(int32_t code, const uint8_t* params, int32_t reserved,
                                           uint8_t* frame, int32_t* frameLength, tStatus& status)
{
    if (status.HasError())
        return;

    // Payload size of each command in the table; -1: not ours.
    int payloadSize = -1;
    switch (code) {
    case hi::kDeviceInfo:
    case hi::kBoardType:
    case hi::kPlimCaps:
    case hi::kCommand30:
    case hi::kCommand60:
        payloadSize = 0;
        break;
    case hi::kSampleRate:
    case hi::kDataFrame:
    case hi::kKindFlags:
    case hi::kSettingsFlag:
        payloadSize = 1;
        break;
    case hi::kEnableKind:
        payloadSize = 3;
        break;
    case hi::kCommand48:
        payloadSize = 2;
        break;
    case hi::kCommand50:
        // Command 0x50 carries four payload bytes for selector 0 or 1, else two; with no params
        // the size is 2, and the null check below then reports the missing argument.
        payloadSize = params && params[0] <= 1 ? 4 : 2;
        break;
    case hi::kChannelParam:
        payloadSize = 2;
        break;
    default:
        break;
    }

    if (payloadSize < 0) {
        tBaseRequestHandler::GenerateCommand(code, params, reserved, frame, frameLength, status);
    } else if (!frame || !frameLength || (payloadSize > 0 && !params)) {
        status.SetCode(status::kMissingArgument);
    } else if ((code == hi::kCommand50 || code == hi::kChannelParam) && params[0] > 2) {
        // Selectors the board does not know build no frame and are no error.
    } else {
        // Layout: code, length (payload plus checksum), payload, then a checksum over all earlier
        // bytes. Example: 0x20 with rate 5 gives 20 02 05 27 and frameLength 4. Four payload bytes
        // make at most seven bytes.
        const int length = payloadSize + 1;
        frame[0] = static_cast<uint8_t>(code);
        frame[1] = static_cast<uint8_t>(length);
        for (int i = 0; i < payloadSize; ++i)
            frame[2 + i] = params[i];
        frame[length + 1] = hi::Checksum8(frame, static_cast<size_t>(length) + 1);
        *frameLength = length + 2;
    }

    // This runs on every path past the first check, including a missing argument and a skipped
    // selector, so the request is recorded as the last one either way.
    Bookkeeping(links_.linkStatus, code, status, [](tStatus& s, int32_t c) { s.SetLastRequest(c); });
}

void tCommandGeneratorDefault::GenerateCommand(int32_t, const uint8_t*, int32_t, uint8_t*, int32_t*,
                                               tStatus& status)
{
    status.SetCode(status::kUnhandled);
}

// ---- response processors ----

void tResponseProcessor_10::Post(int32_t code, uint8_t tag)
{
    if (links_.replyLog)
        links_.replyLog->Post(code, tag);
}

void tResponseProcessor_10::ProcessResponse(uint8_t code, const uint8_t* payload, uint32_t length,
                                            tStatus& status)
{
    if (status.HasError())
        return;
    // The code is recorded before any check, so even a rejected frame is named in status.
    status.SetLastResponse(code);
    if (!links_.caps || (length > 0 && !payload)) {
        status.SetCode(status::kMissingArgument);
        return;
    }

    {
        // The records' lock covers decoding, the checks and bookkeeping, so a reader through the
        // tCaps accessors sees each frame's decode whole.
        std::lock_guard<std::recursive_mutex> hold(links_.caps->CapsLock());
        Digest(code, payload, length, status);

        // Checked after decoding: what a damaged frame decoded stays in the records.
        if (!status.HasError()) {
            // Example: code 0x18, length 3, payload 02 07 X; X must be 0x18 + 3 + 0x02 + 0x07 =
            // 0x24.
            if (length == 0)
                status.SetCode(status::kBadLength);
            else if (hi::ResponseChecksum(code, length, payload) != payload[length - 1])
                status.SetCode(status::kChecksum);
        }

        Bookkeeping(links_.linkStatus, code, status, [](tStatus& s, int32_t c) { s.SetLastResponse(c); });
    }
}

void tResponseProcessor_10::Digest(uint8_t code, const uint8_t* p, uint32_t length, tStatus& status)
{
    tCaps& caps = *links_.caps;
    // The data bytes between the first payload byte and the checksum.
    const uint8_t* d = length >= 2 ? p + 1 : nullptr;
    const uint32_t n = length >= 2 ? length - 2 : 0;

    switch (code) {
    case hi::kDeviceInfo:
        if (length < 6)
            status.SetCode(status::kBadLength);
        else
            caps.DecodeDeviceInfo(p, length - 1);
        // The pair is posted even for a short frame, so the waiting request ends at once instead
        // of by time-out, while the bad length still reaches status.
        Post(hi::kDeviceInfo, hi::kNoTag);
        break;
    case hi::kBoardType:
        if (length < 2)
            status.SetCode(status::kBadLength);
        else
            caps.DecodeBoardType(p[0]);
        Post(hi::kBoardType, hi::kNoTag);
        break;
    case hi::kAcknowledge:
        if (length < 2)
            status.SetCode(status::kBadLength);
        else
            status.SetCode(static_cast<int8_t>(p[0]));
        Post(hi::kAcknowledge, hi::kNoTag);
        break;
    case hi::kPlimCaps:
    case hi::kDataFrame:
    case hi::kKindFlags:
    case hi::kChannelParam:
        // Each needs its first payload byte before the checksum.
        if (length < 2) {
            // A short frame in this group posts nothing, because the tag would be p[0]; a waiter
            // for it ends by time-out.
            status.SetCode(status::kBadLength);
            break;
        }
        if (code == hi::kPlimCaps) {
            caps.DecodeCapsRecord(p[0], d, n);
            Post(hi::kPlimCaps, p[0]);
        } else if (code == hi::kDataFrame) {
            // A data frame posts no pair; only its decode can set status.
            caps.DecodeDataFrame(p[0], d, n, status);
        } else if (code == hi::kKindFlags) {
            caps.DecodeFlagBitmap(p[0], d, n);
            // The kSecondFlagSet bit is masked off the tag, so an answer for either flag set
            // matches a wait on the bare kind number.
            Post(hi::kKindFlags, static_cast<uint8_t>(p[0] & 0x7F));
        } else {
            caps.DecodeChannelParam(p[0], d, n);
            Post(hi::kChannelParam, p[0]);
        }
        break;
    case hi::kSettingsFlag:
        if (length < 3)
            status.SetCode(status::kBadLength);
        else
            caps.DecodeSettingsFlag(p[0], p[1]);
        Post(hi::kSettingsFlag, hi::kNoTag);
        break;
    default:
        tBaseRequestHandler::ProcessResponse(code, p, length, status);
        break;
    }
}

void tResponseProcessorDefault::ProcessResponse(uint8_t code, const uint8_t*, uint32_t, tStatus& status)
{
    if (status.HasError())
        return;
    status.SetLastResponse(code);
    // This is the tail processor: any response reaching it is recorded and reported as unhandled.
    status.SetCode(status::kUnhandled);
}
