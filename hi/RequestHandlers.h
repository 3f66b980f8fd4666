#pragma once

#include "link/Status.h"

#include <cstdint>

class tCaps;
class tReplyLog;

// Chains of responsibility for protocol 1.0: a command chain builds request
// frames, a response chain checks and digests response frames. Each handler
// handles the codes it knows and passes the rest to the next one; a Default
// handler closes each chain.
class tBaseRequestHandler {
public:
    tBaseRequestHandler() = default;
    tBaseRequestHandler(const tBaseRequestHandler&) = delete;
    tBaseRequestHandler& operator=(const tBaseRequestHandler&) = delete;
    // Does not delete the successors: the owner of the chain calls DeleteSuccessors.
    virtual ~tBaseRequestHandler();

    // Digests one response: payload points to the L bytes after the header
    // (payload, then checksum).
    virtual void ProcessResponse(uint8_t code, const uint8_t* payload, uint32_t length, tStatus& status);
    // Builds one request into frame (room for hi::kMaxRequestFrame bytes) and
    // stores its size through frameLength. reserved is not read.
    virtual void GenerateCommand(int32_t code, const uint8_t* params, int32_t reserved, uint8_t* frame,
                                 int32_t* frameLength, tStatus& status);
    virtual void Notify(uint8_t code, int32_t value);

    // Puts handler at the end of the chain, which takes ownership of it.
    void AppendHandler(tBaseRequestHandler* handler);
    // Deletes every handler after this one.
    void DeleteSuccessors();
    tBaseRequestHandler* Next() const { return next_; }

private:
    tBaseRequestHandler* next_ = nullptr;
};

// What every handler of a connection works on: the records it reads and
// fills, the log it posts answers into and the connection's sticky status.
struct tHandlerLinks {
    tCaps* caps = nullptr;
    tReplyLog* replyLog = nullptr;
    tStatus* linkStatus = nullptr;
};

class tCommandGenerator : public tBaseRequestHandler {
public:
    ~tCommandGenerator() override;
    void SetLinks(tCaps* caps, tReplyLog* replyLog, tStatus* linkStatus)
    {
        links_ = {caps, replyLog, linkStatus};
    }
    const tHandlerLinks& Links() const { return links_; }

protected:
    tHandlerLinks links_;
};

class tResponseProcessor : public tBaseRequestHandler {
public:
    ~tResponseProcessor() override;
    void SetLinks(tCaps* caps, tReplyLog* replyLog, tStatus* linkStatus)
    {
        links_ = {caps, replyLog, linkStatus};
    }
    const tHandlerLinks& Links() const { return links_; }

protected:
    tHandlerLinks links_;
};

class tCommandGenerator_10 : public tCommandGenerator {
public:
    void GenerateCommand(int32_t code, const uint8_t* params, int32_t reserved, uint8_t* frame,
                         int32_t* frameLength, tStatus& status) override;
};

class tCommandGeneratorDefault : public tCommandGenerator {
public:
    void GenerateCommand(int32_t code, const uint8_t* params, int32_t reserved, uint8_t* frame,
                         int32_t* frameLength, tStatus& status) override;
};

class tResponseProcessor_10 : public tResponseProcessor {
public:
    void ProcessResponse(uint8_t code, const uint8_t* payload, uint32_t length, tStatus& status) override;

private:
    void Digest(uint8_t code, const uint8_t* p, uint32_t length, tStatus& status);
    void Post(int32_t code, uint8_t tag);
};

class tResponseProcessorDefault : public tResponseProcessor {
public:
    void ProcessResponse(uint8_t code, const uint8_t* payload, uint32_t length, tStatus& status) override;
};
