// One OSC 1.0 message (address, type tags, integer, float and string arguments): built in
// code, written to and read from message bytes, printed, and SLIP-escaped for TCP.
#ifndef OSC_MESSAGE_H
#define OSC_MESSAGE_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <vector>

// One argument: its type character and a value slot. A string belongs to the message that
// holds the argument; copies of an osc_arg are shallow.
struct osc_arg {
    char type = 0;
    union {
        int32_t i;
        float f;
        char* s;
    } value = {0};
};

// Destination of OscClient::sendUdp and OscClient::sendTcp.
struct osc_address {
    QHostAddress host;
    quint16 port = 0;
};

// A peer's address as text; an IPv4 peer seen through a dual-stack socket reads as IPv4.
QByteArray oscSenderText(const QHostAddress& address);

class OscMessage : public QObject
{
    Q_OBJECT
  public:
    OscMessage();
    ~OscMessage() override;
    OscMessage(const OscMessage&) = delete;
    OscMessage& operator=(const OscMessage&) = delete;

    // Clears the message, sets the address and takes one value per type character ("i" int,
    // "f" double narrowed to float, "s" const char*, copied). False for a null address, or
    // at the first unknown type character (the arguments taken so far stay).
    bool init(const char* address, const char* types, ...);

    bool addIntArg(int value);
    bool addFloatArg(float value);
    // Copies the text.
    bool addStringArg(const char* value);

    // Copies argument index into arg; false when the index is out of range.
    bool getArg(int index, osc_arg& arg) const;
    // True when the type tags equal types exactly; a null types counts as "".
    bool typeMatches(const char* types) const;
    void clear();

    // Replaces out by the message bytes; false for an empty address or an unknown argument
    // type (out then holds a partial message).
    bool write(QByteArray& out) const;
    // Fills the message from message bytes; false (with a warning) on malformed input, which
    // leaves the message partly filled.
    bool read(const QByteArray& bytes);
    void print() const;

    // In place: escapes 0xDB and 0xC0 / undoes those escapes.
    static void slipEncode(QByteArray& bytes);
    static void slipDecode(QByteArray& bytes);

    const QByteArray& getAddress() const { return address; }
    const QByteArray& getTypeTags() const { return typeTags; }
    int argCount() const { return int(args.size()); }

  private:
    QByteArray address;
    QByteArray typeTags;
    std::vector<osc_arg> args;
};

#endif
