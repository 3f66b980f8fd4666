#include "link/SerialPort.h"

#include <algorithm>
#include <iterator>

bool tCommunicationSerialPort::IsStandardRate(uint32_t rate)
{
    static const uint32_t standard[] = {110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 57600, 115200, 128000, 256000};
    return std::find(std::begin(standard), std::end(standard), rate) != std::end(standard);
}
