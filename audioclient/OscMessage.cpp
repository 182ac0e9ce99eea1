// OSC message bytes (big-endian numbers, NUL padding to multiples of 4) and SLIP escapes.
// read() refuses tags without their NUL and padding that runs past the input.
#include "OscMessage.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Keeps an OSC message as an address, a type tag string and an argument list, which the add calls
// and read() extend in step, so that typeTags[n] describes args[n]. String arguments are heap
// copies owned by the message; clear() frees them, and init(), read() and the destructor go
// through it. For a stream, slipEncode() applies to the bytes write() produced and slipDecode() to
// a frame before read() parses it, while a datagram goes to read() as it is.
const char slipEnd = char(0xC0);
const char slipEsc = char(0xDB);
const char slipEscEnd = char(0xDC);
const char slipEscEsc = char(0xDD);

char* copyText(const char* text)
{
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

// Appends text, its NUL and further NULs up to the next multiple of 4.
void appendPadded(QByteArray& out, const char* text, int length)
{
    out.append(text, length);
    // The pad is 1 to 4 and never 0, so the text always gets its NUL: length 3 takes 1 byte,
    // length 4 takes 4.
    int pad = 4 - (length % 4);
    out.append(pad, '\0');
}

void appendBig32(QByteArray& out, uint32_t value)
{
    char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

uint32_t readBig32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened to unsigned before its shift; a byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit.
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}
}  // namespace

QByteArray oscSenderText(const QHostAddress& address)
{
    bool mapped = false;
    quint32 four = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(four).toString().toLatin1();
    return address.toString().toLatin1();
}

OscMessage::OscMessage() = default;

OscMessage::~OscMessage() { clear(); }

bool OscMessage::init(const char* newAddress, const char* types, ...)
{
    // Clearing comes before the null check, so a failed init() leaves an empty message rather than
    // the previous one.
    clear();
    if (!newAddress)
        return false;
    address = newAddress;
    if (!types)
        return true;
    va_list values;
    va_start(values, types);
    bool ok = true;
    for (const char* t = types; *t; ++t) {
        if (*t == 'i') {
            addIntArg(va_arg(values, int));
        } else if (*t == 'f') {
            // A float passed through "..." arrives as a double, so it has to be fetched as one and
            // narrowed here.
            addFloatArg(float(va_arg(values, double)));
        } else if (*t == 's') {
            addStringArg(va_arg(values, const char*));
        } else {
            ok = false;
            break;
        }
    }
    va_end(values);
    return ok;
}

bool OscMessage::addIntArg(int value)
{
    osc_arg arg;
    arg.type = 'i';
    arg.value.i = value;
    args.push_back(arg);
    typeTags.append('i');
    return true;
}

bool OscMessage::addFloatArg(float value)
{
    osc_arg arg;
    arg.type = 'f';
    arg.value.f = value;
    args.push_back(arg);
    typeTags.append('f');
    return true;
}

bool OscMessage::addStringArg(const char* value)
{
    osc_arg arg;
    arg.type = 's';
    // A null text is stored as an empty string, so write() and print() can use value.s without a
    // null check.
    arg.value.s = copyText(value ? value : "");
    args.push_back(arg);
    typeTags.append('s');
    return true;
}

bool OscMessage::getArg(int index, osc_arg& arg) const
{
    if (index < 0 || index >= int(args.size()))
        return false;
    // For a string this copies only the pointer. The text stays the message's and is gone after
    // the next clear(), init() or successful start of read().
    arg = args[size_t(index)];
    return true;
}

bool OscMessage::typeMatches(const char* types) const { return typeTags == QByteArray(types ? types : ""); }

void OscMessage::clear()
{
    address.clear();
    typeTags.clear();
    // osc_arg has no destructor, so the strings must be freed before args.clear() drops the only
    // owning pointers. The type test matters because the union holds a number for the other types.
    for (osc_arg& arg : args)
        if (arg.type == 's')
            delete[] arg.value.s;
    args.clear();
}

bool OscMessage::write(QByteArray& out) const
{
    out.clear();
    if (address.isEmpty())
        return false;
    appendPadded(out, address.constData(), address.size());
    // The comma is written even when there are no arguments, giving a tag block of one comma and
    // three NULs.
    QByteArray tags = "," + typeTags;
    appendPadded(out, tags.constData(), tags.size());
    for (const osc_arg& arg : args) {
        if (arg.type == 'i') {
            appendBig32(out, uint32_t(arg.value.i));
        } else if (arg.type == 'f') {
            uint32_t bits;
            // Copies the bit pattern, not the numeric value: 1.0f goes out as 3F 80 00 00.
            memcpy(&bits, &arg.value.f, 4);
            appendBig32(out, bits);
        } else if (arg.type == 's') {
            appendPadded(out, arg.value.s, int(strlen(arg.value.s)));
        } else {
            qWarning("Unknown argument type %c", arg.type);
            return false;
        }
    }
    return true;
}

bool OscMessage::read(const QByteArray& bytes)
{
    const int size = bytes.size();
    const char* data = bytes.constData();
    // This refusal comes before clear(), so input without a leading slash leaves the old content
    // in place.
    if (size == 0 || data[0] != '/')
        return false;
    clear();
    int addressEnd = bytes.indexOf('\0');
    // Input without a NUL is taken whole as an address with no arguments.
    if (addressEnd < 0) {
        address = bytes;
        return true;
    }
    address = QByteArray(data, addressEnd);
    // The search starts at the address's NUL, so a comma inside the address isn't mistaken for the
    // start of the tags.
    int comma = bytes.indexOf(',', addressEnd);
    if (comma < 0)
        return true;
    int tagsEnd = bytes.indexOf('\0', comma + 1);
    if (tagsEnd < 0) {
        qWarning("OscMessage::Read Invalid OSC message: type tags not null-terminated");
        return false;
    }
    QByteArray tags(data + comma + 1, tagsEnd - comma - 1);
    // Rounds up to the multiple of 4 after the NUL. For "/a" with tag "i", the tags' NUL is at 6
    // and the first argument at 6 - 2 + 4 = 8.
    int pos = tagsEnd - tagsEnd % 4 + 4;
    // Together with the check at the end of the loop, this keeps pos inside the input whenever
    // another tag is about to be handled.
    if (!tags.isEmpty() && pos >= size) {
        qWarning("OscMessage::Read Invalid OSC message: missing argument %d", 0);
        return false;
    }
    for (int n = 0; n < tags.size(); ++n) {
        char type = tags[n];
        osc_arg arg;
        arg.type = type;
        if (type == 'b') {
            qWarning("OscMessage::Read OSC blob type not supported at this time");
            return false;
        } else if (type == 'f' || type == 'i') {
            // Compares the remaining bytes instead of computing pos + 4, so a number cut short is
            // refused before readBig32() touches it.
            if (pos < 0 || size - pos < 4) {
                if (type == 'f')
                    qWarning("OscMessage::Read Invalid OSC message: missing part of float argument %d", n);
                else
                    qWarning("OscMessage::Read Invalid OSC message: missing part of int argument %d", n);
                return false;
            }
            uint32_t bits = readBig32(data + pos);
            if (type == 'i')
                arg.value.i = int32_t(bits);
            else
                memcpy(&arg.value.f, &bits, 4);
            pos += 4;
        } else if (type == 's') {
            int end = bytes.indexOf('\0', pos);
            if (end < 0) {
                qWarning("OscMessage::Read Invalid OSC message: string argument %d not null-terminated", n);
                return false;
            }
            int next = end - end % 4 + 4;
            if (next > size) {
                qWarning("OscMessage::Read Invalid OSC message: string argument %d padding runs past the end", n);
                return false;
            }
            for (int k = end + 1; k < next; ++k) {
                if (data[k] != '\0') {
                    qWarning("OscMessage::Read Invalid OSC message: string argument %d not null-padded", n);
                    return false;
                }
            }
            // The copy is made after the checks on this string, so no early return can lose it.
            // Once pushed, it is freed by clear() even if a later argument fails.
            arg.value.s = copyText(data + pos);
            pos = next;
        }
        // A tag with no branch above is kept with its default value and takes no bytes from the
        // input; write() later refuses a message holding one.
        args.push_back(arg);
        typeTags.append(type);
        if (n + 1 < tags.size() && pos >= size) {
            qWarning("OscMessage::Read Invalid OSC message: missing argument %d", n + 1);
            return false;
        }
    }
    // Leftover bytes mean that tags and data disagree. With an empty tag string, pos may lie past
    // the end, which is accepted.
    if (pos < size) {
        qWarning("OscMessage::Read more arguments than there are types in the type string");
        return false;
    }
    return true;
}

void OscMessage::print() const
{
    printf("OscMessage: address = %s, %d arguments\n", address.constData(), int(args.size()));
    for (size_t n = 0; n < args.size(); ++n) {
        const osc_arg& arg = args[n];
        if (arg.type == 'i')
            printf("Argument %d has type %c, value %d\n", int(n), arg.type, arg.value.i);
        else if (arg.type == 's')
            printf("Argument %d has type %c, value %s\n", int(n), arg.type, arg.value.s);
        else if (arg.type == 'f')
            printf("Argument %d has type %c, value %f\n", int(n), arg.type, double(arg.value.f));
        else
            printf("Argument %d has type %c, value unknown (unrecognized type)\n", int(n), arg.type);
    }
    // Pushes the text out at once, even where stdout is buffered.
    fflush(stdout);
}

void OscMessage::slipEncode(QByteArray& bytes)
{
    // 0xDB must be escaped first. In the other order C0 would become DB DC and then DB DD DC,
    // because the new 0xDB would be escaped again. The enclosing 0xC0 bytes are not added here.
    bytes.replace(QByteArray(1, slipEsc), QByteArray("\xDB\xDD", 2));
    bytes.replace(QByteArray(1, slipEnd), QByteArray("\xDB\xDC", 2));
}

void OscMessage::slipDecode(QByteArray& bytes)
{
    // One pass: every 0xDB of a well-formed frame starts an escape pair, so this matches
    // undoing the 0xC0 escapes first and the 0xDB escapes after.
    int out = 0;
    char* data = bytes.data();
    const int size = bytes.size();
    for (int in = 0; in < size; ++in) {
        // The output index never passes the input index, so decoding in place overwrites only
        // bytes already read: DB DC 41 becomes C0 41. A 0xDB without a valid second byte is copied
        // unchanged.
        if (data[in] == slipEsc && in + 1 < size && data[in + 1] == slipEscEnd) {
            data[out++] = slipEnd;
            ++in;
        } else if (data[in] == slipEsc && in + 1 < size && data[in + 1] == slipEscEsc) {
            data[out++] = slipEsc;
            ++in;
        } else {
            data[out++] = data[in];
        }
    }
    bytes.resize(out);
}
