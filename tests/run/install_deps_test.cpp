// tools/install-deps, run against fake dpkg-query, apt-get, sudo and id on
// the PATH, so that no real package is looked at or installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_fixtures.hpp"

namespace rollday {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const fs::path kScript =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "install-deps";

// FAKE_MISSING: packages dpkg-query does not know; FAKE_STALE: apt-get's
// lists know no package until an update; FAKE_GONE: the lists name files the
// mirror no longer has until an update; FAKE_UPGRADE: installing would
// upgrade an installed package. apt-get notes every call in apt.log.
void writeFakes(const TempDir& d) {
    const std::pair<const char*, const char*> fakes[] = {
        {"dpkg-query",
         "shift 2\nrc=0\nfor p; do\n  case \" $FAKE_MISSING \" in\n"
         "    *\" $p \"*) echo \"dpkg-query: no packages found matching $p\" >&2; rc=1 ;;\n"
         "    *) echo \"$p install ok installed\" ;;\n  esac\ndone\nexit $rc\n"},
        {"apt-get",
         "echo \"$*\" >>\"$FAKE_DIR/apt.log\"\n"
         "case \" $* \" in *\" update \"*) touch \"$FAKE_DIR/updated\"; exit 0 ;; esac\n"
         "case \" $* \" in *\" -y \"*\" install \"*)\n"
         "  if [ -n \"${FAKE_GONE:-}\" ] && [ ! -e \"$FAKE_DIR/updated\" ]; then\n"
         "    echo \"E: Failed to fetch\" >&2; exit 100; fi ;;\nesac\n"
         "case \" $* \" in *\" -s \"*)\n"
         "  if [ -n \"${FAKE_STALE:-}\" ] && [ ! -e \"$FAKE_DIR/updated\" ]; then\n"
         "    echo \"E: Unable to locate package\"; exit 100; fi\n"
         "  [ -n \"${FAKE_UPGRADE:-}\" ] && echo \"Inst libc6 [2.36-9] (2.36-10 Debian:12)\"\n"
         "  exit 0 ;;\nesac\nexit 0\n"},
        {"sudo", "echo \"sudo: a password is required\" >&2\nexit 1\n"},
        {"id", "[ \"$1\" = -u ] && echo \"${FAKE_UID:-1000}\"\n"},
    };
    for (auto [name, body] : fakes) {
        d.write(name, std::string("#!/bin/sh\n") + body);
        fs::permissions(d / name, fs::perms::owner_all);
    }
}

struct Outcome {
    int status;
    std::string out, err, aptLog;
};

Outcome run(const std::string& env, const std::string& groups = "") {
    TempDir d;
    writeFakes(d);
    const std::string dir = d.path().string();
    // NO_INSTALL from the caller's make would skip what these tests look at.
    const std::string cmd = "NO_INSTALL= FAKE_DIR='" + dir + "' PATH='" + dir + "':\"$PATH\" " +
                            env + " '" + kScript.string() + "' " + groups + " >'" + dir +
                            "/out' 2>'" + dir + "/err'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, d.read("out"), d.read("err"), d.read("apt.log")};
}

TEST(InstallDeps, SilentAndWithoutAptWhenNothingIsMissing) {
    for (const std::string env : {"", "FAKE_UID=0", "NO_INSTALL=1"}) {
        Outcome o = run(env);
        EXPECT_EQ(o.status, 0) << env;
        EXPECT_EQ(o.out + o.err, "") << env;
        EXPECT_EQ(o.aptLog, "") << env;
    }
}

TEST(InstallDeps, AMissingPackageThatCannotBeInstalledStopsWithOneMessage) {
    Outcome o = run("FAKE_MISSING='libcli11-dev nlohmann-json3-dev'");
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.aptLog, "");
    EXPECT_TRUE(o.err.starts_with(
        "install-deps: missing Debian packages: libcli11-dev nlohmann-json3-dev\n"))
        << o.err;
    EXPECT_NE(
        o.err.find(
            "    sudo apt-get install --no-install-recommends libcli11-dev nlohmann-json3-dev\n"),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("NO_INSTALL=1"), std::string::npos);

    Outcome skipped = run("NO_INSTALL=1 FAKE_MISSING=libcli11-dev");
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(skipped.out + skipped.err, "");
}

TEST(InstallDeps, AsRootInstallsOnlyWhatIsMissingAndUpdatesOnlyWhenNeeded) {
    struct Case {
        std::string env;
        int status;
        std::vector<std::string> calls;  // what apt-get was asked, in order
    };
    const std::string dry = "-s -q install --no-install-recommends --no-remove libgtest-dev";
    const std::string opts =
        "-q -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold ";
    const std::string install =
        opts + "install --no-install-recommends --no-remove --no-upgrade libgtest-dev";
    const Case cases[] = {
        {"FAKE_UID=0 FAKE_MISSING=libgtest-dev", 0, {dry, install}},
        {"FAKE_UID=0 FAKE_MISSING=libgtest-dev FAKE_STALE=1",
         0,
         {dry, opts + "update", dry, install}},
        {"FAKE_UID=0 FAKE_MISSING=libgtest-dev FAKE_UPGRADE=1", 1, {dry}},
        {"FAKE_UID=0 FAKE_MISSING=libgtest-dev FAKE_GONE=1",
         0,
         {dry, install, opts + "update", dry, install}},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.env);
        EXPECT_EQ(o.status, c.status) << c.env << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.env;
        std::string want;
        for (const std::string& call : c.calls) want += call + "\n";
        EXPECT_EQ(o.aptLog, want) << c.env;
    }
}

// Each make target asks for its own groups: what another group lacks is
// neither looked at nor installed, and a group the list does not have is a
// mistake in the Makefile, not "nothing to do".
TEST(InstallDeps, InstallsOnlyTheGroupsNamed) {
    const std::string missing =
        "FAKE_UID=0 FAKE_MISSING='make libgtest-dev libbenchmark-dev file' ";
    struct Case {
        std::string groups, packages;
    };
    const Case cases[] = {
        {"build", "make"},
        {"build test", "make libgtest-dev"},
        {"bench", "libbenchmark-dev"},
        {"build deb", "make file"},
        {"", "make libgtest-dev libbenchmark-dev file"},
    };
    for (const Case& c : cases) {
        Outcome o = run(missing, c.groups);
        EXPECT_EQ(o.status, 0) << c.groups << "\n" << o.err;
        EXPECT_EQ(o.err, "install-deps: installing " + c.packages + "\n") << c.groups;
        EXPECT_NE(o.aptLog.find("install --no-install-recommends --no-remove --no-upgrade " +
                                c.packages + "\n"),
                  std::string::npos)
            << c.groups << "\n"
            << o.aptLog;
    }

    for (const std::string env : {"", "NO_INSTALL=1 "}) {
        Outcome o = run(env + missing, "build tset");
        EXPECT_EQ(o.status, 2) << env;
        EXPECT_EQ(o.err, "install-deps: no group [tset] in tools/debian-packages\n") << env;
        EXPECT_EQ(o.aptLog, "") << env;
    }
}

}  // namespace
}  // namespace rollday
