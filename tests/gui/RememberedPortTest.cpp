#include "app/RememberedPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RememberedPortTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("melodeck-port-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        file_ = remembered_port::FileBeside(dir_ / "settings.set");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void WriteBytes(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }

    fs::path dir_;
    fs::path file_;
};

TEST_F(RememberedPortTest, LivesBesideTheSettingsFile)
{
    EXPECT_EQ(file_, dir_ / "serial-port.txt");
    EXPECT_TRUE(remembered_port::FileBeside({}).empty());
}

TEST_F(RememberedPortTest, OnlyOneSerialPortNameIsTakenFromTheFile)
{
    struct Case {
        std::string bytes;
        const wchar_t* name;
    };
    const Case cases[] = {
        {"/dev/serial/by-id/usb-Norv_Melodeck_MDK1-if00-port0\n",
         L"/dev/serial/by-id/usb-Norv_Melodeck_MDK1-if00-port0"},
        {"/dev/ttyUSB0\r\n", L"/dev/ttyUSB0"},
        {"/dev/ttyUSB0", L"/dev/ttyUSB0"},
        {"/dev/ttyACM0\n/dev/ttyUSB1\n", L"/dev/ttyACM0"},
        {"", L""},
        {"\n/dev/ttyUSB0\n", L""},
        {"MDK00001\n", L""},                            // an adapter is never remembered here
        {"COM3\n", L""},                                // a Windows name on POSIX
        {"/dev/tty\x1b[2J\n", L""},                     // control characters
        {"/dev/tty\xff\xfe\n", L""},                    // not UTF-8
        {"/dev/" + std::string(5000, 'x') + "\n", L""}, // far too long for a device path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        WriteBytes(c.bytes);
        EXPECT_EQ(remembered_port::Read(file_), c.name);
    }
    fs::remove(file_);
    EXPECT_EQ(remembered_port::Read(file_), L"");
}

TEST_F(RememberedPortTest, WritesWhatItReadsBackAndRefusesOtherNames)
{
    ASSERT_TRUE(remembered_port::Write(file_, L"/dev/serial/by-id/usb-Caf\u00e9_Board-if00-port0"));
    EXPECT_EQ(remembered_port::Read(file_), L"/dev/serial/by-id/usb-Caf\u00e9_Board-if00-port0");
    EXPECT_FALSE(remembered_port::Write(file_, L"MDK00001"));
    EXPECT_FALSE(remembered_port::Write({}, L"/dev/ttyUSB0"));
    EXPECT_EQ(remembered_port::Read(file_), L"/dev/serial/by-id/usb-Caf\u00e9_Board-if00-port0");
}

TEST_F(RememberedPortTest, IsReplacedWholeAndAFailureLeavesNothingBehind)
{
    ASSERT_TRUE(remembered_port::Write(file_, L"/dev/serial/by-id/usb-Norv_Melodeck_MDK1-if00-port0"));
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    // A new file renamed over the old one, never the old one cut short and
    // rewritten: a reader (or a crash) in between sees one name or the other.
    ASSERT_TRUE(remembered_port::Write(file_, L"/dev/ttyUSB0"));
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(remembered_port::Read(file_), L"/dev/ttyUSB0");

    // Where the file cannot be put (a folder holds its place), Write says so
    // and leaves no temporary file.
    fs::remove(file_);
    fs::create_directories(file_ / "in-the-way");
    EXPECT_FALSE(remembered_port::Write(file_, L"/dev/ttyUSB0"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left beside it";
    EXPECT_FALSE(remembered_port::Write(dir_ / "no-such-folder" / "serial-port.txt", L"/dev/ttyUSB0"));
}

} // namespace
