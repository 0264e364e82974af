// The install, uninstall and silent procedures from Start (or silent mode)
// to their last status text, with every bar position sent, on each Windows
// version; the plug-in reminder of Windows XP and its Cancel.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "setup_dlg_fixture.h"

namespace setup::testing {
namespace {

const char kRemove[] = "remove device if present...";
const char kDeleteInf[] = "delete inf file...";
const char kPrepare[] = "prepare to install...";
const char kCopyInf[] = "copy inf file...";
const char kCopyMpd[] = "copy mpd file...";
const char kCopySys[] = "copy sys file...";
const char kStartDevice[] = "start device if present ...";
const char kDone[] = "done";
const char kFailed[] = "installation failed";

using ProceduresTest = SetupDlgTest;

// Start pressed once with the given radio button; what the run showed.
void StartWith(CTestSetupDlg& d, int nRadio) {
    d.Click(nRadio);
    d.ClearRecord();
    d.Click(IDC_START);
}

TEST_F(ProceduresTest, UninstallRemovesTheDevicesInfFilesAndCopiesNothing) {
    for (const char* os : {"98se", "xp"}) {
        MakeDialogMachine(os);
        const bool nt = nOsKind >= SETUP_OS_WIN2000;
        const std::string inf = Win(nt ? "\\INF\\OEM7.INF" : "\\INF\\OTHER\\UZ7STOR.INF");
        Write(inf, "[Manufacturer]\nx=USB\\VID_0D4B&PID_0001\n");
        Write(Win("\\SYSTEM32\\DRIVERS\\UZ7WDMB.SYS"), "old driver");
        const Strings drivers = List(Win("\\SYSTEM32\\DRIVERS"));
        CTestSetupDlg dlg;
        dlg.script = [&](CTestSetupDlg& d) {
            StartWith(d, IDC_UNINSTALL);
            EXPECT_EQ(d.statuses, Strings({kRemove, kDeleteInf, kDone})) << os;
            EXPECT_EQ(d.bars, Ints({10, 60, 100})) << os;
            EXPECT_EQ(d.Text(IDC_STATUS_TEXT), kDone);
            EXPECT_EQ(d.Bar(), 100);
            // Start and Exit are off for the run and on again after it.
            EXPECT_EQ(d.startOnAtStatus, std::vector<bool>(3, false)) << os;
            EXPECT_TRUE(d.IsOn(IDC_START));
            EXPECT_TRUE(d.IsOn(IDCANCEL));
            d.Exit();
        };
        Run(dlg);
        EXPECT_FALSE(Exists(inf)) << os;
        EXPECT_EQ(List(Win("\\SYSTEM32\\DRIVERS")), drivers) << os;
        EXPECT_EQ(m_headless.MessageBoxes().size(), 1u) << os;  // the instruction only
    }
}

// A run killed before its restore left the system's files aside; the next
// procedure, an uninstall too, puts them back before anything else.
TEST_F(ProceduresTest, EveryProcedurePutsBackWhatAnEarlierRunLeftAside) {
    const struct {
        const char* os;
        int nRadio;
        const char *pszName, *pszAside;
    } cases[] = {
        {"xp", IDC_UNINSTALL, "USBSTOR.INF", "USBSTOR.IZ7"},
        {"xp", IDC_UNINSTALL, "USBSTOR.PNF", "USBSTOR.PZ7"},
        {"98se", IDC_UNINSTALL, "DRVIDX.BIN", "DRVIDX.Z7"},
        {"98se", IDC_INSTALL, "DRVDATA.BIN", "DRVDATA.Z7"},
    };
    for (const auto& c : cases) {
        MakeDialogMachine(c.os);
        const std::string name = Win(std::string("\\INF\\") + c.pszName);
        const std::string aside = Win(std::string("\\INF\\") + c.pszAside);
        Write(aside, "the system's own");
        DeleteFileA(name.c_str());
        CTestSetupDlg dlg;
        dlg.script = [&](CTestSetupDlg& d) {
            d.onPump = [&](CTestSetupDlg&, DWORD) {
                // Back before the first step that may depend on it.
                if (d.statuses.size() == 2) {
                    EXPECT_TRUE(Exists(name)) << c.pszName;
                }
            };
            StartWith(d, c.nRadio);
            d.Exit();
        };
        Run(dlg);
        EXPECT_EQ(Read(name), "the system's own") << c.os << " " << c.pszName;
        EXPECT_FALSE(Exists(aside)) << c.os << " " << c.pszAside;
    }
}

// The INF folder on a disk of its own that is full: nothing can be copied
// in, the install ends "installation failed", and the system's own files,
// set aside and back, are whole under their names.
TEST_F(ProceduresTest, AFullDiskFailsTheInstallAndPutsBackWhatWasSetAside) {
    MakeDialogMachine("xp");
    Write(Win("\\INF\\USBSTOR.INF"), "usbstor");
    Write(Win("\\INF\\USBSTOR.PNF"), "pnf");
    const std::string inf = HostPath(Win("\\INF"));
    const std::string saved = m_source + "/inf-saved";
    std::filesystem::rename(inf, saved);
    std::filesystem::create_directory(inf);
    if (mount("tmpfs", inf.c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::filesystem::remove(inf);
        std::filesystem::rename(saved, inf);
        GTEST_SKIP() << "no small file system can be mounted here: " << strerror(errno);
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{inf};
    for (const char* name : {"USBSTOR.INF", "USBSTOR.PNF"})
        std::filesystem::copy_file(saved + "/" + name, inf + "/" + name);
    {
        std::ofstream fill(inf + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) {}
    }
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        StartWith(d, IDC_INSTALL);
        EXPECT_EQ(d.Text(IDC_STATUS_TEXT), kFailed);
        d.Exit();
    };
    Run(dlg, {IDOK});
    EXPECT_EQ(Read(Win("\\INF\\USBSTOR.INF")), "usbstor");
    EXPECT_EQ(Read(Win("\\INF\\USBSTOR.PNF")), "pnf");
    EXPECT_FALSE(Exists(Win("\\INF\\USBSTOR.IZ7")));
    EXPECT_FALSE(Exists(Win("\\INF\\USBSTOR.PZ7")));
    EXPECT_FALSE(Exists(Win("\\INF\\OEMUZ7STOR.INF")));  // no part of a copy
}

TEST_F(ProceduresTest, InstallShowsEveryStepAndBarPositionOn98MeAnd2000) {
    const struct {
        const char* os;
        Strings statuses;
        Ints bars;
    } cases[] = {
        {"98se",
         {kRemove, kDeleteInf, kPrepare, kCopyInf, kCopyMpd, kCopySys, kStartDevice, kDone},
         {1, 6, 10, 15, 18, 21, 24, 27, 30, 30, 100, 100}},
        {"me",
         {kRemove, kDeleteInf, kPrepare, kCopyInf, kCopyMpd, kCopySys, kStartDevice, kDone},
         {1, 6, 10, 15, 18, 21, 24, 27, 30, 30, 100, 100}},
        {"2000",
         {kRemove, kDeleteInf, kPrepare, kCopyInf, kCopySys, kStartDevice, kDone},
         {1, 6, 10, 15, 18, 21, 27, 30, 30, 100, 100}},
    };
    for (const auto& c : cases) {
        MakeDialogMachine(c.os);
        // The index is set aside around the re-enumeration and back after it.
        Write(Win("\\INF\\DRVIDX.BIN"), "index");
        Write(Win("\\INF\\DRVDATA.BIN"), "data");
        CTestSetupDlg dlg;
        dlg.script = [&](CTestSetupDlg& d) {
            StartWith(d, IDC_INSTALL);
            EXPECT_EQ(d.statuses, c.statuses) << c.os;
            EXPECT_EQ(d.bars, c.bars) << c.os;
            EXPECT_TRUE(d.IsOn(IDC_START));
            d.Exit();
        };
        Run(dlg);
        EXPECT_EQ(m_headless.MessageBoxes().size(), 1u) << c.os;  // no reminder
        EXPECT_EQ(Read(Win("\\INF\\DRVIDX.BIN")), "index") << c.os;
        EXPECT_EQ(Read(Win("\\INF\\DRVDATA.BIN")), "data") << c.os;
        EXPECT_FALSE(Exists(Win("\\INF\\DRVIDX.Z7"))) << c.os;
        EXPECT_EQ(Exists(Win("\\SYSTEM\\IOSUBSYS\\UZ7MPDB.MPD")), nOsKind < SETUP_OS_WIN2000)
            << c.os;
        EXPECT_TRUE(Exists(Win("\\SYSTEM32\\DRIVERS\\UZ7WDMB.SYS"))) << c.os;
    }
}

TEST_F(ProceduresTest, AMissingDriverFileFailsTheInstallAfterEveryStep) {
    MakeDialogMachine("2000");
    std::remove((m_source + "/UZ7WDMB.SY_").c_str());
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        StartWith(d, IDC_INSTALL);
        EXPECT_EQ(d.statuses, Strings({kRemove, kDeleteInf, kPrepare, kCopyInf, kCopySys,
                                       kStartDevice, kFailed}));
        EXPECT_EQ(d.bars, Ints({1, 6, 10, 15, 18, 21, 27, 30, 30, 100, 100}));
        d.Exit();
    };
    Run(dlg);
    EXPECT_TRUE(Exists(Win("\\INF\\OEMUZ7STOR.INF")));
}

// No wizard opens in this process: it is waited for 60 cycles, the bar
// moving from 30 toward 53, and the storage INF is back afterwards.
TEST_F(ProceduresTest, XpWithoutTheDeviceRemindsAndFailsWhenNoWizardComes) {
    MakeDialogMachine("xp");
    Write(Win("\\INF\\USBSTOR.INF"), "usbstor");
    Write(Win("\\INF\\USBSTOR.PNF"), "pnf");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        StartWith(d, IDC_INSTALL);
        EXPECT_EQ(d.statuses, Strings({kRemove, kDeleteInf, kPrepare, kCopyInf, kCopySys,
                                       kStartDevice, kFailed}));
        Ints bars = {1, 6, 10, 15, 18, 21, 27, 30, 30};
        for (int i = 0; i < 60; ++i) bars.push_back(30 + (53 - 30) * i / 60);
        bars.insert(bars.end(), {100, 100});
        EXPECT_EQ(d.bars, bars);
        d.Exit();
    };
    Run(dlg, {IDOK});
    const auto boxes = m_headless.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Install Instruction");
    EXPECT_EQ(boxes[1].type, UINT(MB_OKCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[1].text,
              "Before installation you must plug in your USB disk to the computer\n"
              "and wait until it is completely configured by Windows;\n"
              "Otherwise the installation may fail.\n\n"
              "If you already plug in the device please press OK to continue.");
    EXPECT_EQ(Read(Win("\\INF\\USBSTOR.INF")), "usbstor");
    EXPECT_EQ(Read(Win("\\INF\\USBSTOR.PNF")), "pnf");
    EXPECT_FALSE(Exists(Win("\\INF\\USBSTOR.IZ7")));
    EXPECT_FALSE(Exists(Win("\\INF\\USBSTOR.PZ7")));
}

TEST_F(ProceduresTest, CancelOnTheReminderLeavesEverythingAsItWas) {
    MakeDialogMachine("xp");
    const Strings inf = List(Win("\\INF")), drivers = List(Win("\\SYSTEM32\\DRIVERS"));
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        d.SetStatus("earlier");
        d.SetProgress(42);
        d.ClearRecord();
        d.Click(IDC_START);
        EXPECT_TRUE(d.statuses.empty());
        EXPECT_TRUE(d.bars.empty());
        EXPECT_EQ(d.Text(IDC_STATUS_TEXT), "earlier");
        EXPECT_EQ(d.Bar(), 42);
        EXPECT_TRUE(d.IsOn(IDC_START));
        EXPECT_TRUE(d.IsOn(IDCANCEL));
        d.Exit();
    };
    Run(dlg, {IDCANCEL});
    EXPECT_EQ(m_headless.MessageBoxes().size(), 2u);
    EXPECT_EQ(List(Win("\\INF")), inf);
    EXPECT_EQ(List(Win("\\SYSTEM32\\DRIVERS")), drivers);
}

TEST_F(ProceduresTest, SilentModeInstallsWithoutShowingAnything) {
    const struct {
        const char* os;
        Strings statuses;
        Ints bars;
    } cases[] = {
        {"98se",
         {kRemove, kDeleteInf, kCopyInf, kCopyMpd, kCopySys},
         {2, 15, 25, 30, 35, 40, 45, 50, 50, 100}},
        {"2000", {kRemove, kDeleteInf, kCopyInf, kCopySys}, {2, 15, 25, 30, 35, 45, 50, 50, 100}},
    };
    for (const auto& c : cases) {
        MakeDialogMachine(c.os);
        SilentMode = TRUE;
        CTestSetupDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.os;
        EXPECT_EQ(dlg.statuses, c.statuses) << c.os;
        EXPECT_EQ(dlg.bars, c.bars) << c.os;
        EXPECT_FALSE(dlg.everVisible) << c.os;
        EXPECT_TRUE(m_headless.MessageBoxes().empty()) << c.os;
        EXPECT_TRUE(Exists(Win("\\SYSTEM32\\DRIVERS\\UZ7WDMB.SYS"))) << c.os;
    }
}

// The procedure is chosen after the first pause; a click during a run only
// resets the bar and the status line until the next step sets them.
TEST_F(ProceduresTest, ARadioClickInTheFirstPauseChoosesTheProcedure) {
    MakeDialogMachine("98se");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        int nPumps = 0;
        d.onPump = [&](CTestSetupDlg& me, DWORD) {
            ++nPumps;
            if (nPumps == 1) me.Click(IDC_UNINSTALL);
            if (nPumps == 2) {
                me.Click(IDC_INSTALL);  // during the run: it stays an uninstall
                EXPECT_EQ(me.Text(IDC_STATUS_TEXT), "");
                EXPECT_EQ(me.Bar(), 0);
            }
        };
        StartWith(d, IDC_INSTALL);
        EXPECT_EQ(d.statuses, Strings({"", kRemove, kDeleteInf, "", kDone}));
        EXPECT_EQ(d.bars, Ints({0, 10, 0, 60, 100}));
        EXPECT_EQ(d.Text(IDC_STATUS_TEXT), kDone);
        d.Exit();
    };
    Run(dlg);
    EXPECT_FALSE(Exists(Win("\\SYSTEM32\\DRIVERS\\UZ7WDMB.SYS")));
}

}  // namespace
}  // namespace setup::testing
