#pragma once
// How the program reaches its printer (serial port or TCP) and how bills reach the
// program (input file polled by a timer, or a TCP server). Plain copyable values.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class PrinterConfig {
public:
    PrinterConfig() = default;
    PrinterConfig(const PrinterConfig&) = default;
    PrinterConfig& operator=(const PrinterConfig&) = default;
    virtual ~PrinterConfig() = default;

    // The link-specific part is equal. Base: always true.
    virtual bool equals(const PrinterConfig& other) const;
    // Both address the same device. Base: always false.
    virtual bool sameConnection(const PrinterConfig* other) const;
    virtual std::unique_ptr<PrinterConfig> clone() const;

    // epson, qrGraphic, test, infoTimeout and releaseSocket agree, then equals().
    bool sameOptions(const PrinterConfig& other) const;
    // Copies everything but canCloseMessage.
    void assign(const PrinterConfig& other);

    bool epson = true;
    bool qrGraphic = false;
    bool test = false;
    bool releaseSocket = false;    // connect per use
    bool canCloseMessage = false;  // confirm before the main window closes
    int32_t infoTimeout = 100;     // ms
    int32_t drawerType = 0;
    // Control sequences as "0x1B,0x21,0x00" texts; their users turn them into bytes.
    std::string init;
    std::string normalFont;
    std::string highFont;
    std::string boldFont;
    std::string drawer;
    std::string cut;
};

struct SerialTimeouts {
    int32_t writeConstant = 0;
    int32_t writeMultiplier = 0;
    int32_t readConstant = 0;
    int32_t readMultiplier = 0;
    int32_t readInterval = 0;
    bool operator==(const SerialTimeouts&) const = default;
};

class ComPrinterConfig : public PrinterConfig {
public:
    // An argument of another class is not equal.
    bool equals(const PrinterConfig& other) const override;
    bool sameConnection(const PrinterConfig* other) const override;
    std::unique_ptr<PrinterConfig> clone() const override;

    SerialTimeouts timeouts;
    int32_t handshake = 0;  // 1 RTS, 0 DTR, 2 none
    std::string portName;
    int32_t baud = 0;
    bool usb = false;
};

class TcpPrinterConfig : public PrinterConfig {
public:
    bool equals(const PrinterConfig& other) const override;
    bool sameConnection(const PrinterConfig* other) const override;
    std::unique_ptr<PrinterConfig> clone() const override;

    std::string host;
    int32_t port = 0;
    int32_t connectTimeout = 0;  // ms
    int32_t readTimeout = 0;     // ms
};

class ListenerConfig {
public:
    virtual ~ListenerConfig() = default;
    bool deas = false;  // bills arrive as DEAS exports
};

class TcpListenerConfig : public ListenerConfig {
public:
    TcpListenerConfig() : TcpListenerConfig("127.0.0.1", 12000, 300, false) {}
    TcpListenerConfig(std::string host, int32_t port, int32_t disconnectTime, bool filtering)
        : host_(std::move(host)), port_(port), disconnectTime_(disconnectTime), filtering_(filtering) {}

    std::string host() const { return host_; }
    void setHost(const std::string& host) { host_ = host; }
    int32_t port() const { return port_; }
    void setPort(int32_t port) { port_ = port; }
    // Seconds of idle time before a client is disconnected; 0 or less: never.
    int32_t disconnectTime() const { return disconnectTime_; }
    void setDisconnectTime(int32_t seconds) { disconnectTime_ = seconds; }
    // ms allowed for the first byte of a bill.
    int32_t readTimeout() const { return readTimeout_; }
    void setReadTimeout(int32_t ms) { readTimeout_ = ms; }
    // Only peers listed and allowed may connect.
    bool filtering() const { return filtering_; }
    void setFiltering(bool on) { filtering_ = on; }

    std::map<std::string, bool>& peers() { return peers_; }
    const std::map<std::string, bool>& peers() const { return peers_; }
    std::map<std::string, bool> peersCopy() const { return peers_; }
    // Inserts only a new address; an address already present keeps its flag.
    void addPeer(const std::string& address, bool allowed) { peers_.emplace(address, allowed); }
    // The listener binds the loopback address only, unless the peers are filtered
    // against an allow-list that allows one: then every address, so that the allowed
    // POS on another machine can connect.
    static bool bindsEveryAddress(bool filtering, const std::map<std::string, bool>& peers) {
        if (!filtering) return false;
        for (const auto& [address, allowed] : peers)
            if (allowed) return true;
        return false;
    }
    bool bindsEveryAddress() const { return bindsEveryAddress(filtering_, peers_); }

    bool welcomeMessage = false;

private:
    std::string host_;
    int32_t port_;
    int32_t disconnectTime_;
    int32_t readTimeout_ = 0;
    bool filtering_;
    std::map<std::string, bool> peers_;
};

class TimerListenerConfig : public ListenerConfig {
public:
    int32_t fileDelay = 0;  // ms before an input file is read
    int32_t interval = 0;   // ms between polls
    std::string prefix;     // file-name prefix of input files
};
