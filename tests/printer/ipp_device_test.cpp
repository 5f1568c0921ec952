// The IPP device against CUPS's own IPP printer, and against a server that does everything wrong.
#include "network_printer.h"
#include "print_server.h"
#include "printer_kit.h"
#include "private_machine.h"

#include "product/conditions.h"

#include <tvsqdz.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

constexpr int kPollMs = 3000; // and 200 ms while something happens
constexpr int kQuickMs = 200;

TestProcess StartDevice(const std::string& uri, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--printer", kPrinters[0], "--device",
                                          uri,         "--poll",     std::to_string(kPollMs)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return TestProcess::Program(ProgramPath("TVSPSD.EXE"), arguments);
}

bool IsUp(const Database& database) {
    return RecordIn(database).up == 1 && (database.NumberIn("PrinterExtStatus") & 1) != 0;
}

DWORD Word(const Database& database, const char* record, size_t index) {
    return U32At(database.Value(record), 4 * index);
}

std::string TextIn(const Database& database, const char* variable) {
    const Bytes value = database.Value(variable);
    return {value.begin(), std::find(value.begin(), value.end(), 0)};
}

bool Has(const Database& database, uint32_t bit) {
    const DWORD conditions = database.NumberIn("PrinterStatus2");
    return conditions != 0xFFFFFFFF && (conditions >> bit & 1) != 0;
}

// The 16 that ippeveprinter knows; moving-to-paused is no condition of its own.
struct FaultRow {
    const char* keyword;
    uint32_t bit;
    const char* variable; // that follows too
    DWORD raised;
};
constexpr FaultRow kFaults[] = {
    {"other", 27, "PrinterStatus2", 1u << 27},
    {"cover-open", 5, "ErrCoverOpen", 1},
    {"input-tray-missing", 4, "ErrNoPaper", 1},
    {"marker-supply-empty", 7, "PrinterStatus2", 1u << 7},
    {"marker-supply-low", 8, "PrinterStatus2", 1u << 8},
    {"marker-waste-almost-full", 11, "PrinterStatus2", 1u << 11},
    {"marker-waste-full", 10, "PrinterStatus2", 1u << 10},
    {"media-empty", 1, "ErrPaperState", 0x2},
    {"media-jam", 0, "ErrPaperJam", 2},
    {"media-low", 3, "ErrPaperState", 0x1},
    {"media-needed", 2, "ErrNoPaper", 1},
    {"moving-to-paused", 32, "PrinterStatus2", 0},
    {"paused", 24, "PrinterStatus2", 1u << 24},
    {"spool-area-full", 23, "PrinterStatus2", 1u << 23},
    {"toner-empty", 7, "PrinterStatus2", 1u << 7},
    {"toner-low", 8, "PrinterStatus2", 1u << 8},
};

void ExpectRaised(const Database& database, const FaultRow& row) {
    if (row.bit == 32) {
        EXPECT_TRUE(WaitUntil([&] { return (Word(database, "PrinterStatus", 0) & product::kStatusPaused) != 0; }))
            << row.keyword;
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return Has(database, row.bit); }))
        << row.keyword << ": " << TextIn(database, "PrinterDisplay");
    EXPECT_EQ(database.NumberIn(row.variable), row.raised) << row.keyword;
    const product::Cause cause = product::kConditions[row.bit].cause;
    EXPECT_TRUE(WaitUntil([&] { return Word(database, "PrinterStatus", 1) == static_cast<DWORD>(cause); }))
        << row.keyword;
}

void ExpectCleared(const Database& database, const FaultRow& row) {
    EXPECT_TRUE(WaitUntil([&] {
        return database.NumberIn("PrinterStatus2") == 0 && (Word(database, "PrinterStatus", 0) & ~1u) == 0;
    })) << row.keyword;
    EXPECT_EQ(database.NumberIn(row.variable), 0u) << row.keyword;
}

// Of all threads, user and system.
long CpuMs(unsigned process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && file >> field; ++i) // its program's name has no blanks
        if (i >= 14) ticks += std::stol(field);
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// ---- an IPP answer by hand

std::string U16(size_t number) {
    return {static_cast<char>(number >> 8), static_cast<char>(number)};
}
std::string Attribute(char tag, const std::string& name, const std::string& value) {
    return tag + U16(name.size()) + name + U16(value.size()) + value;
}
std::string Integer(char tag, const std::string& name, unsigned value) {
    return Attribute(tag, name, U16(value >> 16) + U16(value & 0xFFFF));
}
std::string Http(const std::string& body,
                 const std::string& head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n") {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
// request: its version and number are repeated.
std::string Body(const std::string& request, const std::string& attributes) {
    return std::string("\x02\x00\x00\x00", 4) + request.substr(4, 4) + "\x01" +
           Attribute('\x47', "attributes-charset", "utf-8") + Attribute('\x48', "attributes-natural-language", "en") +
           "\x04" + attributes + "\x03";
}
std::string Healthy(const std::string& message = "all is well") {
    return Integer('\x23', "printer-state", 3) + Attribute('\x44', "printer-state-reasons", "none") +
           Attribute('\x41', "printer-state-message", message) + Integer('\x21', "queued-job-count", 0) +
           Integer('\x21', "printer-up-time", 7) + Integer('\x21', "printer-impressions-completed", 4711) +
           Attribute('\x41', "printer-make-and-model", "Fake Printer");
}
FakeAnswer Right(const std::string& request) {
    return {.bytes = Http(Body(request, Healthy()))};
}

std::string Nested(int levels) {
    std::string text = Attribute('\x34', "media-col-default", "");
    for (int i = 1; i < levels; ++i)
        text += Attribute('\x4A', "", "media-size") + Attribute('\x34', "", "");
    for (int i = 0; i < levels; ++i)
        text += Attribute('\x37', "", "");
    return text;
}

} // namespace

TEST(IppDevice, FaultsAreFollowedWhileIdleAndWhilePrinting) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    IppPrinter printer;
    TestProcess side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    EXPECT_EQ(database.Watch("PrinterStatus", kEveryWrite), kDone); // somebody follows it: it is asked quickly

    for (const FaultRow& row : kFaults) {
        printer.Print("STATE: +" + std::string(row.keyword) + "\n");
        ExpectRaised(database, row);
        // Without paper it begins no further job.
        if (row.bit == product::kEmptyBit || row.bit == product::kNeededBit)
            printer.Restart("keys");
        else
            printer.Print("STATE: -" + std::string(row.keyword) + "\n");
        ExpectCleared(database, row);
    }

    std::string lines;
    for (const FaultRow& row : kFaults)
        lines += "STATE: +" + std::string(row.keyword) + "-error\nwait " + row.keyword + "-set\nSTATE: -" +
                 row.keyword + "-error\nwait " + row.keyword + "-cleared\n";
    printer.Print(lines, "long");
    for (const FaultRow& row : kFaults) {
        ExpectRaised(database, row);
        EXPECT_EQ(Word(database, "PrinterStatus", 0) & product::kStatusPrinting, 1u) << row.keyword;
        EXPECT_EQ(Word(database, "PrintingStatus", 0), 1u);
        printer.Open(std::string(row.keyword) + "-set");
        ExpectCleared(database, row);
        printer.Open(std::string(row.keyword) + "-cleared");
    }
    EXPECT_TRUE(WaitUntil([&] { return Word(database, "PrinterStatus", 0) == 0; }));
    side.Terminate();
    EXPECT_EQ(side.Wait(), 0) << side.Errors();
}

TEST(IppDevice, ValuesEqualWhatThePrinterSays) {
    PrinterMachine machine;
    const Database& database = machine.databases[0]; // at the same place after a restart of the service
    IppPrinter printer("keys", R"(ATTR integer printer-impressions-completed 4711
ATTR text printer-serial-number "SN-12345"
ATTR text printer-device-id "MFG:Example;MDL:Laser 7;"
ATTR text printer-make-and-model "Something Else"
ATTR text printer-location "Room 7"
ATTR boolean color-supported true
ATTR keyword sides-supported one-sided,two-sided-long-edge
ATTR enum finishings-supported 3
ATTR keyword output-bin-supported face-down
ATTR keyword media-source-supported top,main,manual
ATTR collection media-col-default { MEMBER keyword media-source "main" }
ATTR collection media-col-ready { MEMBER keyword media-source "top" MEMBER keyword media-size-name "iso_a4_210x297mm" },
 { MEMBER keyword media-source "main" MEMBER keyword media-size-name "na_letter_8.5x11in" }
ATTR octetString printer-input-tray "type=sheetFeedAutoRemovableTray;maxcapacity=250;level=0;name=top",
 "type=sheetFeedAutoRemovableTray;maxcapacity=250;level=100;name=main","type=sheetFeedManual;maxcapacity=1;level=-3;name=manual"
)");
    EXPECT_EQ(database.Write("PrinterLocation", BytesOf("typed by people")), kDone);
    TestProcess side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    EXPECT_EQ(TextIn(database, "PrinterManufacturer"), "Example");
    EXPECT_EQ(TextIn(database, "PrinterModel"), "Laser 7");
    EXPECT_EQ(TextIn(database, "PrinterLocation"), "typed by people");
    EXPECT_EQ(TextIn(database, "ServiceTag"), "SN-12345");
    EXPECT_EQ(TextIn(database, "PrinterDisplay"), printer.Attribute("printer-state-message"));
    EXPECT_EQ(database.NumberIn("PageCount"), 4711u);
    EXPECT_EQ(database.NumberIn("CurrentFeeder"), 2u) << "media-col-default: main";
    EXPECT_EQ(database.NumberIn("ErrPaperState"), 0x10000u) << "the first tray is empty";
    EXPECT_EQ(database.NumberIn("PrinterMemory"), 0xFFFFFFFFu) << "it tells none, and that is not 0";
    EXPECT_EQ(database.NumberIn("PrinterExtConfig"), 0x3u) << "both sides, colour; one output bin";
    const Bytes bins = database.Value("PrinterBinConfig");
    constexpr size_t kBins = 8, kBin = 12;
    ASSERT_EQ(bins.size(), kBins + 3 * kBin);
    EXPECT_EQ(U32At(bins, 4), 3u);
    EXPECT_EQ(Bytes(bins.begin() + kBins, bins.end()),
              (Bytes{1,    0, 1,    0, 9, 0, 1, 1, 0,   0, 0, 0,   // A4, empty
                     2,    0, 2,    0, 1, 0, 1, 2, 100, 0, 0, 0,   // letter, 100 sheets
                     0xE9, 3, 0xE9, 3, 0, 0, 1, 2, 0,   0, 0, 0})) // by hand; some sheets, of what nobody tells
        << "three trays";

    printer.Print("wait here\n", "A report");
    EXPECT_TRUE(WaitUntil([&] { return U32At(database.Value("PrinterQueue"), 4) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return database.NumberIn("JobStatus") == 5; }));
    const Bytes job = database.Value("PrintingJobInfo");
    EXPECT_EQ(std::string(job.begin(), std::find(job.begin(), job.end(), 0)), "A report");
    EXPECT_NE(U32At(job, 288), 0u);
    // Cancelled by its number at the printer, which has no Hold-Job.
    EXPECT_EQ(database.Add("DeleteJobIdW", kTypeNumber, Number(0)), kDone);
    EXPECT_EQ(database.Add("SetJobW", kTypeNumber, Number(0)), kDone);
    EXPECT_EQ(DirectWrite(database, "SetJob", Number(1)), -50);
    EXPECT_EQ(DirectWrite(database, "DeleteJobId", Number(U32At(job, 288))), 0) << side.Errors();
    printer.Open("here");
    EXPECT_TRUE(WaitUntil([&] { return U32At(database.Value("PrinterQueue"), 4) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return database.NumberIn("JobStatus") == 0; }));

    // A direct read asks the printer now, and what it does not have is not made up.
    printer.Print("STATE: +cover-open\n");
    EXPECT_EQ(DirectRead(database, "ErrCoverOpen"), 0);
    EXPECT_TRUE(
        WaitUntil([&] { return DirectRead(database, "ErrCoverOpen") == 0 && database.NumberIn("ErrCoverOpen") == 1; }));
    EXPECT_EQ(DirectRead(database, "CoverageInfo"), -19);
    EXPECT_EQ(DirectRead(database, "PageCount"), 0);

    // It ends, and comes back as a new process.
    printer.Process().Kill();
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).up == 0; }));
    EXPECT_EQ(Word(database, "PrinterStatus", 0), product::kStatusNoAnswer);
    EXPECT_EQ(database.NumberIn("SpoolerStatus"), 0x8u) << "the printer side runs, the printer does not";
    EXPECT_EQ(database.NumberIn("ErrCoverOpen"), 1u) << "the old value stays";
    // A new service does not get it as if it were read now.
    machine.StartService();
    EXPECT_TRUE(WaitUntil([&] { return Word(database, "PrinterStatus", 0) == product::kStatusNoAnswer; }));
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).version != 0; }));
    EXPECT_EQ(database.NumberIn("ErrCoverOpen"), 0xFFFFFFFFu);
    EXPECT_EQ(TextIn(database, "PrinterModel"), "");
    printer.Restart("keys");
    EXPECT_TRUE(WaitUntil([&] { return IsUp(database); }));
    EXPECT_TRUE(WaitUntil([&] { return database.NumberIn("ErrCoverOpen") == 0; }));
}

TEST(IppDevice, AnotherCertificateIsRefused) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    HKEY key = nullptr; // of the printer, as the spooler makes it
    const std::string path = "System\\CurrentControlSet\\Control\\Print\\Printers\\" + kPrinters[0];
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    IppPrinter printer("first");
    TestProcess side = StartDevice(printer.Uri("ipps"));
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    printer.Restart("second");
    EXPECT_TRUE(WaitUntil([&] {
        return std::string(RecordIn(database).trouble).find("has another certificate") != std::string::npos;
    })) << RecordIn(database).trouble;
    EXPECT_EQ(DirectRead(database, "PrinterStatus"), -50);
    EXPECT_EQ(DirectRead(database, "PrinterStatus"), -50) << "not the second time either";
    printer.Restart("first");
    EXPECT_TRUE(WaitUntil([&] { return IsUp(database); })) << RecordIn(database).trouble;

    // Another one is trusted once the old one is forgotten.
    printer.Restart("third");
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).up == 0; }));
    EXPECT_EQ(RegDeleteValueA(key, "Oriel Certificate"), ERROR_SUCCESS);
    EXPECT_TRUE(WaitUntil([&] { return IsUp(database); })) << RecordIn(database).trouble;
    RegCloseKey(key);
}

TEST(IppDevice, EventsAreFetchedWhereThePrinterTellsThem) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    const std::string host = "localhost:" + std::to_string(FreePort());
    PrintServer server(host);
    // Nobody follows it: without events it would be asked again after half a minute.
    TestProcess side = StartDevice("ipp://" + host + "/printers/Office", {"--poll", "30000"});
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    EXPECT_NE(server.AccessLog().find("Create-Printer-Subscriptions successful-ok"), std::string::npos)
        << server.AccessLog();
    server.Command("/usr/sbin/cupsenable", {"Office"});
    EXPECT_TRUE(WaitUntil([&] { return Word(database, "PrinterStatus", 0) == 0; }, 6000)) << server.AccessLog();
    server.Command("/usr/sbin/cupsdisable", {"Office"});
    EXPECT_TRUE(WaitUntil([&] { return Has(database, product::kPausedBit); }, 6000)) << server.AccessLog();
}

TEST(IppDevice, ADeviceThatNeverAnswersHoldsUpNothing) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    FakePrinter printer;
    TestProcess side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return printer.Connections() == 1; })) << side.Errors();
    // Another request than a device's, one of the device, and the end, each while the poll hangs.
    double began = NowMs();
    EXPECT_EQ(Request(database, "WriteRequest", "NoCompanionW").Result(), -19);
    EXPECT_EQ(DirectRead(database, "CoverageInfo"), -19);
    EXPECT_LT(NowMs() - began, 500);
    began = NowMs();
    EXPECT_EQ(DirectRead(database, "PrinterStatus"), -50);
    EXPECT_LT(NowMs() - began, 7000);
    EXPECT_NE(std::string(RecordIn(database).trouble).find("does not answer in time"), std::string::npos);
    EXPECT_LT(CpuMs(side.Id()), 300) << "it waits, and does not spin";
    ASSERT_TRUE(WaitUntil([&] { return printer.Connections() > 1; }));
    // The next printer side takes over while the first one's question hangs.
    TestProcess next = StartDevice(printer.Uri());
    began = NowMs();
    side.Terminate();
    EXPECT_EQ(side.Wait(), 0) << side.Errors();
    EXPECT_LT(NowMs() - began, 1500);
    const unsigned id = next.Id();
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).process == id; }));
}

TEST(IppDevice, ValuesAreStaleLongBeforeAnUnansweredQuestionFails) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    FakePrinter printer;
    printer.Answer(Right);
    TestProcess side = StartDevice(printer.Uri(), {"--poll", "600"});
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    const int before = printer.Connections();
    printer.Answer({}); // it hangs
    ASSERT_TRUE(WaitUntil([&] { return printer.Connections() > before; }));
    const double began = NowMs();
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).up == 0; }));
    EXPECT_LT(NowMs() - began, 3000);
    EXPECT_EQ(std::string(RecordIn(database).trouble), "the answer is overdue");
    EXPECT_EQ(Word(database, "PrinterStatus", 0), product::kStatusNoAnswer);
    printer.Answer(Right);
    EXPECT_TRUE(WaitUntil([&] { return IsUp(database); }));
    EXPECT_EQ(Word(database, "PrinterStatus", 0), 0u) << "stored anew";
}

TEST(IppDevice, WhoeverFollowsAPrinterKnowsWithinTwoSecondsThatItHasDied) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    IppPrinter printer;
    TestProcess side = StartDevice(printer.Uri(), {"--poll", "30000"});
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    const uint64_t before = RecordIn(database).answeredAt;
    EXPECT_EQ(database.Watch("PrinterStatus", kOnlyChanges), kDone);
    EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).answeredAt != before; }, 1500)) << "it is asked at once";
    const auto expectStale = [&](const char* how) {
        const double began = NowMs();
        EXPECT_TRUE(WaitUntil([&] { return RecordIn(database).up == 0; })) << how;
        EXPECT_LT(NowMs() - began, 2000) << how;
    };
    for (const int phaseMs : {0, 350, 700}) {
        PauseMs(phaseMs);
        printer.Process().Stop(); // its connections stand; so it is when the network has gone
        expectStale("stopped");
        printer.Process().Continue();
        EXPECT_TRUE(WaitUntil([&] { return IsUp(database); }));
    }
    printer.Process().Kill();
    expectStale("killed");
    PauseMs(6500); // if nobody followed it, it would be asked again only after some more seconds
    printer.Restart("keys");
    const double began = NowMs();
    EXPECT_TRUE(WaitUntil([&] { return IsUp(database); }));
    EXPECT_LT(NowMs() - began, 4000) << "fresh again";
}

TEST(IppDevice, FollowingASlowPrinterDoesNotFlapAndEndsWithTheLastFollower) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    FakePrinter printer;
    printer.Answer([](const std::string& request) {
        return FakeAnswer{.bytes = Http(Body(request, Healthy())), .afterMs = 1000};
    });
    TestProcess side = StartDevice(printer.Uri(), {"--poll", "30000"});
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    const auto follow = [&](const char* variable, int questions) {
        const int before = printer.Connections();
        EXPECT_EQ(database.Watch(variable, kEveryWrite), kDone);
        EXPECT_TRUE(WaitUntil([&] { return printer.Connections() >= before + questions; })) << variable;
        EXPECT_EQ(database.Unwatch(variable), kDone);
    };
    follow("ErrPaperJam", 3);
    printer.Answer(Right);
    for (int i = 0; i < 4; ++i) { // at a moment between two questions
        follow(kDeviceVariable, 2);
        PauseMs(50);
        const int after = printer.Connections();
        PauseMs(500);
        EXPECT_EQ(printer.Connections(), after) << "it is left in peace";
    }
    EXPECT_EQ(database.Info("PrinterStatus").writes, 2u) << "as it was made, and its first value";
}

TEST(IppDevice, HostileAnswersAreToldAndSurvived) {
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    FakePrinter printer;
    printer.Answer(Right);
    TestProcess side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    EXPECT_EQ(TextIn(database, "PrinterModel"), "Fake Printer");

    const auto answers = [](const std::string& bytes) {
        return [bytes](const std::string&) { return FakeAnswer{bytes}; };
    };
    const auto body = [](const std::string& attributes) {
        return [attributes](const std::string& request) { return FakeAnswer{Http(Body(request, attributes))}; };
    };
    struct Row {
        const char* name;
        FakePrinter::Answerer answer;
        const char* trouble;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
    const Row rows[] = {
        {"closes", answers(""), "ends the connection"},
        {"is no HTTP", answers("\x16\x03\x01 what?\r\n\r\n"), "is no HTTP"},
        {"a password", answers(Http("", "HTTP/1.1 401 Unauthorized\r\n")), "user name and a password"},
        {"encryption", answers(Http("", "HTTP/1.1 426 Upgrade Required\r\n")), "use ipps://"},
        {"another path", answers(Http("", "HTTP/1.1 404 Not Found\r\n")), "has no printer at"},
        {"a redirection", answers(Http("", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n")), "status 302"},
        {"nothing", answers(Http("")), "is no IPP"},
        {"text", answers(Http("<html>no printer</html>")), "is no IPP"},
        {"too short",
         [&](const std::string& request) {
             return FakeAnswer{head + "Content-Length: 9999\r\n\r\n" + Body(request, Healthy())};
         },
         "is no HTTP"},
        {"endless",
         [&](const std::string& request) {
             return FakeAnswer{.bytes =
                                   head + "Content-Length: 99999999999\r\n\r\n" + std::string(65536, 'x') + request,
                               .endless = true};
         },
         "larger than any printer's"},
        {"endless headers",
         [](const std::string&) {
             return FakeAnswer{.bytes = "HTTP/1.1 200 OK\r\nX: " + std::string(1 << 20, 'x'), .endless = true};
         },
         ""},
        {"a number of another request",
         [](const std::string& request) {
             return FakeAnswer{Http(Body(std::string("\0\0\0\0\x7F\x7F\x7F\x7F", 8) + request, Healthy()))};
         },
         "is no IPP"},
        {"a length beyond the end", body("\x41" + U16(65535) + "printer-info"), "is no IPP"},
        {"deep nesting", body(Nested(5000)), "is no IPP"},
        {"a number of two bytes", body(Attribute('\x21', "printer-up-time", "12")), "is no IPP"},
        {"an open collection", body(Attribute('\x34', "media-col-default", "")), "is no IPP"},
        {"an extension tag", body("\x7F" + Attribute('\x21', "printer-state", "1234")), "is no IPP"},
        {"not a printer's operation",
         [](const std::string& request) {
             std::string bytes = Body(request, "");
             bytes[2] = '\x05';
             bytes[3] = '\x01';
             return FakeAnswer{Http(bytes)};
         },
         "the printer says"},
    };
    for (const Row& row : rows) {
        printer.Answer(row.answer);
        EXPECT_EQ(DirectRead(database, "PrinterStatus"), -50) << row.name;
        const std::string trouble = RecordIn(database).trouble;
        EXPECT_FALSE(trouble.empty()) << row.name;
        EXPECT_NE(trouble.find(row.trouble), std::string::npos) << row.name << ": " << trouble;
        EXPECT_EQ(Word(database, "PrinterStatus", 0), product::kStatusNoAnswer) << row.name;
        printer.Answer(Right);
        EXPECT_EQ(DirectRead(database, "PrinterStatus"), 0) << row.name;
        EXPECT_TRUE(IsUp(database)) << row.name;
    }

    // Answers that are IPP and whose values are none.
    printer.Answer(body(Attribute('\x44', "printer-state", "idle") + Integer('\x21', "printer-state-reasons", 1) +
                        Attribute('\x41', "printer-impressions-completed", "12") +
                        Attribute('\x41', "printer-state-message", "\x1B[2J\xFFred\n" + std::string(900, 'x')) +
                        Attribute('\x30', "printer-input-tray", "maxcapacity=99999999999;level=x;=;;name=") +
                        Attribute('\x30', "printer-supply", ";;;;level=-5;maxcapacity=0;")));
    EXPECT_EQ(DirectRead(database, "PageCount"), 0);
    EXPECT_EQ(database.NumberIn("PageCount"), 0xFFFFFFFFu);
    EXPECT_EQ(TextIn(database, "PrinterDisplay").substr(0, 9), "[2J red x") << "no control characters";
    EXPECT_EQ(TextIn(database, "PrinterDisplay").size(), 131u);

    // Reasons beyond the list.
    struct Reason {
        const char* keyword;
        DWORD status;
        DWORD conditions;
        const char* display;
    };
    const Reason reasons[] = {
        {"none", 0, 0, ""},
        {"feeder-jam-error", 0x10, 1u << 0, ""},
        {"media-jam", 0x10, 1u << 0, ""},
        {"media-low", 0, 1u << 3, ""},
        {"printer-power-saver-report", 0x4, 0, ""},
        {"fuser-warming-up-warning", 0x22, 0, ""},
        {"marker-waste-almost-full-warnin", 0x20, 1u << 11, ""},
        {"on-fire-error", 0x10, 1u << 27, "on-fire-error"},
        {"on-fire-report", 0, 0, "on-fire-report"},
        {"shutdown", 0x40, 1u << 25, ""},
        {"-error", 0, 1u << 27, "-error"},
    };
    for (const Reason& reason : reasons) {
        printer.Answer(
            body(Integer('\x23', "printer-state", 3) + Attribute('\x44', "printer-state-reasons", reason.keyword)));
        EXPECT_EQ(DirectRead(database, "PrinterStatus"), 0);
        EXPECT_EQ(Word(database, "PrinterStatus", 0), reason.status) << reason.keyword;
        EXPECT_EQ(database.NumberIn("PrinterStatus2"), reason.conditions) << reason.keyword;
        EXPECT_EQ(TextIn(database, "PrinterDisplay"), reason.display) << reason.keyword;
    }

    // Whatever byte is wrong, the next answer that is right is taken.
    std::mt19937 random(17);
    for (int round = 0; round < 400; ++round) {
        printer.Answer([&](const std::string& request) {
            std::string bytes = Body(request, Healthy() + Nested(3));
            for (int wrong = 0; wrong < 1 + round % 4; ++wrong)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            if (round % 5 == 0) bytes.resize(random() % bytes.size());
            return FakeAnswer{Http(bytes)};
        });
        DirectRead(database, "PageCount");
        ASSERT_TRUE(side.Running()) << side.Errors();
    }
    printer.Answer(Right);
    EXPECT_EQ(DirectRead(database, "PageCount"), 0);
    EXPECT_EQ(database.NumberIn("PageCount"), 4711u);

    // A byte now and then keeps no question alive.
    printer.Answer(
        [](const std::string& request) { return FakeAnswer{.bytes = Http(Body(request, Healthy())), .slowly = true}; });
    EXPECT_EQ(DirectRead(database, "PageCount"), -50);
    side.Terminate();
    EXPECT_EQ(side.Wait(), 0);
}

TEST(IppDevice, WritesAreOperationsOfThePrinter) {
    constexpr char kSetAttributes = 0x13, kIdentify = 0x3C;
    const PrinterMachine machine;
    const Database& database = machine.databases[0];
    std::mutex lock;
    std::map<char, std::string> requests; // the last of each operation
    FakePrinter printer;
    const auto answers = [&](const std::string& more) {
        printer.Answer([&, more](const std::string& request) {
            const std::lock_guard hold(lock);
            requests[request[3]] = request;
            return FakeAnswer{Http(Body(request, Healthy() + more))};
        });
    };
    answers(Integer('\x23', "operations-supported", kIdentify) + Integer('\x23', "", kSetAttributes));
    TestProcess side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    struct Row {
        const char* variable;
        size_t size;
        char operation;
        std::string sent;
    };
    const Row rows[] = {{"PrinterDisplay", 132, kIdentify, Attribute('\x41', "message", "here I am")},
                        {"PrinterLocation", 260, kSetAttributes, Attribute('\x41', "printer-location", "here I am")}};
    for (const Row& row : rows) {
        Bytes text = BytesOf("here I am");
        text.resize(row.size);
        EXPECT_EQ(database.Add(row.variable + std::string("W"), kTypeRecord, text), kDone);
        EXPECT_EQ(DirectWrite(database, row.variable, text), 0) << row.variable;
        const std::lock_guard hold(lock);
        EXPECT_NE(requests[row.operation].find(row.sent), std::string::npos) << row.variable;
    }
    // Another printer, which has neither: nothing is sent.
    requests.clear();
    answers("");
    side.Terminate();
    side.Wait();
    side = StartDevice(printer.Uri());
    ASSERT_TRUE(WaitUntil([&] { return IsUp(database); })) << side.Errors();
    for (const Row& row : rows) {
        EXPECT_EQ(DirectWrite(database, row.variable, Bytes(row.size)), -50) << row.variable;
        const std::lock_guard hold(lock);
        EXPECT_FALSE(requests.contains(row.operation));
    }
}

TEST(IppDevice, WrongAddressesAreRefusedAndTheDeviceIsTried) {
    IppPrinter printer;
    const auto check = [](const std::string& device) {
        return RunProgram(ProgramPath("TVSPSD.EXE"), {"--check", "--device", device});
    };
    const ProgramResult found = check(printer.Uri());
    EXPECT_EQ(found.exitCode, 0) << found.errors;
    EXPECT_NE(found.output.find("model: Laser 7\n"), std::string::npos) << found.output;
    EXPECT_EQ(check("ipp://localhost:" + std::to_string(FreePort()) + "/ipp/print").exitCode, 1);
    for (const char* wrong : {"http://localhost/", "ipp://", "ipp", "", "ipp://user:secret@host/"})
        EXPECT_NE(check(wrong).exitCode, 0) << wrong;
}
