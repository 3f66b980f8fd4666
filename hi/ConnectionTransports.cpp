/*
 * Builds the default transport factory: adapters come as tCommunicationTarvik objects and serial
 * ports as tCommunicationSerialPort, built without a name when the name is empty.
 */
#include "hi/ConnectionTransports.h"

#include "link/SerialPort.h"
#include "link/TarvikTransport.h"

tTransportFactory tTransportFactory::Default()
{
    tTransportFactory factory;
    factory.makeAdapter = []() -> std::unique_ptr<iCommunicationObject> {
        return std::make_unique<tCommunicationTarvik>();
    };
    factory.makeSerialPort = [](const std::wstring& name) -> std::unique_ptr<iCommunicationObject> {
        if (name.empty())
            return std::make_unique<tCommunicationSerialPort>();
        return std::make_unique<tCommunicationSerialPort>(name);
    };
    return factory;
}
