// The update check: version comparison, the version document, and the request against a
// loopback server (headers, redirects with cookies, error status, refused, time-out).
#include "pdftool/update.h"

#include <gtest/gtest.h>

#include "httpstub.h"
#include "platform/fs.h"
#include "support.h"

namespace {

tFileVersion V(int32_t a, int32_t b, int32_t c, int32_t d) {
  tFileVersion v;
  v.Major = a;
  v.Minor = b;
  v.Release = c;
  v.Build = d;
  v.AsString = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  return v;
}

std::string Doc(const std::string &sVersion) {
  const tFileVersion v = [&] {
    int a = 0, b = 0, c = 0, d = 0;
    // Parts missing from sVersion stay 0, so "3" gives 3.0.0.0.
    std::sscanf(sVersion.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    return V(a, b, c, d);
  }();
  return "<xml>\r\n<major>" + std::to_string(v.Major) + "</major><minor>" + std::to_string(v.Minor) +
         "</minor>\r\n<release>" + std::to_string(v.Release) + "</release><build>" + std::to_string(v.Build) +
         "</build></xml>";
}

class UpdateCheck : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "Pelvane";
    // Removes report files (names starting "E!") left by earlier tests, so each test counts only
    // its own. It also sets short limits for the update check.
    for (const auto &n : Reports()) std::remove((testsupport::ProgramFolder() + n).c_str());
    vqx::SetUpdateCheckTimeouts({2000, 400, 3000});
  }
  // Restores the default limits for the tests that follow.
  void TearDown() override { vqx::SetUpdateCheckTimeouts({}); }
  static std::vector<std::string> Reports() { return platform::ListByPattern(testsupport::ProgramFolder(), "E!*"); }
};

TEST_F(UpdateCheck, Comparison) {
  struct {
    tFileVersion Current, Latest;
    bool Required;
  } cases[] = {
      {V(1, 2, 3, 4), V(1, 2, 3, 5), true},   {V(1, 2, 3, 4), V(1, 2, 3, 4), false},
      {V(1, 2, 3, 4), V(1, 1, 9, 9), false},  {V(1, 2, 3, 4), V(2, 0, 0, 0), true},
      {V(1, 2, 3, 4), V(1, 3, 0, 0), true},   {V(1, 2, 3, 4), V(1, 2, 4, 0), true},
      {V(2024, 1, 15, 728), V(2024, 2, 0, 0), true}, {V(-1, 0, 0, 0), V(0, 0, 0, 0), true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vqx::FileUpdateRequired(c.Current, c.Latest), c.Required)
        << c.Current.AsString << " -> " << c.Latest.AsString;
}

TEST_F(UpdateCheck, VersionDocument) {
  EXPECT_EQ(vqx::ParseVersionDocument(Doc("2024.1.15.728")).AsString, "2024.1.15.728");
  // A missing or non-numeric element reads as 0 while the others still count. As the last case
  // shows, element order does not matter.
  EXPECT_EQ(vqx::ParseVersionDocument("<major>2</major><minor>x</minor>").AsString, "2.0.0.0");
  EXPECT_EQ(vqx::ParseVersionDocument("").AsString, "0.0.0.0");
  EXPECT_EQ(vqx::ParseVersionDocument("<html>no version</html>").AsString, "0.0.0.0");
  EXPECT_EQ(vqx::ParseVersionDocument("<build>7</build><major>1</major>").Build, 7);
}

TEST_F(UpdateCheck, RequestsTheDocumentAndComparesVersions) {
  std::string sAnnounced;
  httpstub::tServer server("127.0.0.1", 0, [&](const std::string &) {
    // sAnnounced is captured by reference, so each case below changes what the next request is
    // answered with.
    return httpstub::tAnswer{httpstub::Response(200, Doc(sAnnounced))};
  });
  ASSERT_TRUE(server.Bound());
  const std::string url = vqx::UpdateDocumentURL("127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(server.Port()) + "/downloads/Pelvane.xml");
  struct {
    const char *Announced;
    tFileVersion Current;
    bool Required;
  } cases[] = {
      {"2024.1.15.728", V(2024, 1, 15, 728), false},
      {"2024.2.0.0", V(2024, 1, 15, 728), true},
      {"1.0.0.0", tFileVersion{}, true},  // no version of its own: any announced version differs
      {"0.0.0.0", V(1, 0, 0, 0), false},
      {"2147483647.2147483647.2147483647.2147483647", V(1, 0, 0, 0), true},  // sums beyond 32 bits
  };
  for (const auto &c : cases) {
    sAnnounced = c.Announced;
    const vqx::tFileUpdate u = vqx::GetUpdateVersion(url, c.Current);
    EXPECT_EQ(u.UpdateRequired, c.Required) << c.Announced;
    EXPECT_EQ(u.FileVersion.AsString, c.Announced);
  }
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // Only the request line and headers of the first request are checked.
  const std::string &r = requests[0];
  EXPECT_EQ(r.rfind("GET /downloads/Pelvane.xml HTTP/1.1\r\n", 0), 0u) << r;
  for (const char *h : {"User-Agent: Mozilla/4.0\r\n", "Connection: Keep-Alive\r\n", "Cache-Control: no-cache\r\n"})
    EXPECT_NE(r.find(h), std::string::npos) << h;
  // A check that gets its document writes no report file.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(UpdateCheck, FollowsRedirectsWithTheirCookies) {
  httpstub::tServer server("127.0.0.1", 0, [](const std::string &req) {
    if (req.starts_with("GET /downloads/Pelvane.xml"))
      return httpstub::tAnswer{httpstub::Response(302, "", {"Location: /v2/Pelvane.xml", "Set-Cookie: s=abc; Path=/"})};
    if (req.find("Cookie: s=abc") == std::string::npos) return httpstub::tAnswer{httpstub::Response(403, "")};
    return httpstub::tAnswer{httpstub::Response(200, Doc("3.0.0.0"))};
  });
  const vqx::tFileUpdate u =
      vqx::GetUpdateVersion(vqx::UpdateDocumentURL("127.0.0.1:" + std::to_string(server.Port())), V(2, 0, 0, 0));
  EXPECT_TRUE(u.UpdateRequired);
  EXPECT_EQ(u.FileVersion.AsString, "3.0.0.0");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(UpdateCheck, FailuresAnnounceNothing) {
  const int refusedPort = testsupport::FreePort(true);
  httpstub::tServer missing("127.0.0.1", 0, [](const std::string &) {
    return httpstub::tAnswer{httpstub::Response(404, Doc("9.9.9.9"))};
  });
  httpstub::tServer stalled("127.0.0.1", 0, [](const std::string &) { return httpstub::tAnswer{"", 1500}; });
  struct {
    const char *Name;
    int Port;
    size_t Reports;
  } cases[] = {
      {"error status: its body is not read", missing.Port(), 1},
      {"refused", refusedPort, 1},
      {"timed out: no report", stalled.Port(), 0},
  };
  for (const auto &c : cases) {
    // Runs again for each case so the previous case's report is removed before counting.
    SetUp();
    const vqx::tFileUpdate u =
        vqx::GetUpdateVersion(vqx::UpdateDocumentURL("127.0.0.1:" + std::to_string(c.Port)), V(1, 0, 0, 0));
    EXPECT_FALSE(u.UpdateRequired) << c.Name;
    EXPECT_EQ(u.FileVersion.AsString, "0.0.0.0") << c.Name;
    const auto reports = Reports();
    // An ASSERT inside the loop ends the whole test at the first case with the wrong report count.
    ASSERT_EQ(reports.size(), c.Reports) << c.Name;
    if (!reports.empty()) {
      const std::string text = testsupport::ReadFile(testsupport::ProgramFolder() + reports[0]);
      // The report names the failing function and notes the handler that caught it, each in its
      // own XML element.
      EXPECT_NE(text.find("<Function>xov32.GetUpdateVersion:200</Function>"), std::string::npos) << text;
      EXPECT_NE(text.find("<Notes>first exception handler</Notes>"), std::string::npos);
    }
  }
}

}  // namespace
