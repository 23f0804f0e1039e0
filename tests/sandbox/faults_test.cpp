// Fault injection, set in-process and through the control endpoint.

#include <gtest/gtest.h>

#include <future>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class FaultsTest : public SandboxTest {
 protected:
  Rsp GetFrob() { return Rest({{"method", "flickr.auth.getFrob"}, {"api_key", kApiKey}}, true); }
  std::string GetFrobTarget() {
    return RestTarget({{"method", "flickr.auth.getFrob"}, {"api_key", kApiKey}}, true);
  }
};

TEST_F(FaultsTest, AMethodAnswersTheGivenErrorCode) {
  m_service->SetFault("flickr.auth.getfrob", {.errorCode = 105});
  Rsp rsp = GetFrob();
  EXPECT_EQ(rsp.code, 105);
  EXPECT_EQ(rsp.msg, "Service currently unavailable");
  EXPECT_EQ(m_service->Requests().back().errorCode, 105);

  m_service->SetFault("flickr.auth.getFrob", {.errorCode = 3, .errorMessage = "Odd & new"});
  EXPECT_EQ(GetFrob().msg, "Odd & new");
  // Other methods answer as usual.
  EXPECT_EQ(Rest({{"api_key", kApiKey},
                  {"auth_token", WriteToken()},
                  {"method", "flickr.auth.checkToken"}},
                 false)
                .stat,
            "ok");
  m_service->ClearFaults();
  EXPECT_EQ(GetFrob().stat, "ok");
}

TEST_F(FaultsTest, APathAnswersTheGivenHttpStatus) {
  m_service->SetFault("/services/upload/", {.httpStatus = 500});
  HttpAnswer answer =
      Post("/services/upload/",
           ProgramUploadBody({{"api_key", kApiKey}, {"auth_token", WriteToken()}}, "a.jpg", "x"));
  EXPECT_EQ(answer.status, 500);
  EXPECT_TRUE(m_service->Photos().empty());
  EXPECT_EQ(Get(GetFrobTarget()).status, 200);
}

// A hostile service's answer: the method's own is replaced, whatever it would have said.
TEST_F(FaultsTest, AMethodGivesTheAnswerItIsTold) {
  const std::string sets =
      "<photosets><photoset id=\"70&#10;01\"><title>Trips</title></photoset></photosets>";
  m_service->SetFault("flickr.photosets.getList", {.answer = sets});
  Rsp rsp = Rest(
      {{"api_key", kApiKey}, {"auth_token", WriteToken()}, {"method", "flickr.photosets.getList"}},
      true);
  ASSERT_EQ(rsp.stat, "ok");
  EXPECT_EQ(std::string(rsp.Child("photosets").child("photoset").attribute("id").as_string()),
            "70\n01");
  EXPECT_EQ(m_service->Requests().back().stat, "ok");
}

TEST_F(FaultsTest, AnswersCanComeWithoutContentLength) {
  m_service->SetFault("*", {.noContentLength = true});
  HttpAnswer answer = Get(GetFrobTarget());
  ASSERT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.HasHeader("Content-Length"));
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(ParseRsp(answer.body).stat, "ok");
}

TEST_F(FaultsTest, AStallHoldsTheAnswerUntilTheFaultIsCleared) {
  m_service->SetFault("flickr.auth.getFrob", {.stall = true});
  auto pending = std::async(std::launch::async, [&] { return Get(GetFrobTarget()); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Changing another target's fault does not release it.
  m_service->SetFault("flickr.auth.checkToken", {.errorCode = 105});
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  m_service->ClearFault("flickr.auth.getFrob");
  HttpAnswer answer = pending.get();
  EXPECT_EQ(ParseRsp(answer.body).stat, "ok");
}

TEST_F(FaultsTest, ADroppedUploadLeavesNoPhotoAndNoAnswer) {
  m_service->SetFault("/services/upload/", {.dropConnection = true});
  const std::string bytes(2 * 1024 * 1024, 'j');
  const std::string body = ProgramUploadBody(
      {{"api_key", kApiKey}, {"auth_token", WriteToken()}, {"title", "t"}}, "a.jpg", bytes);
  HttpAnswer answer = Post("/services/upload/", body);
  EXPECT_FALSE(answer.received && answer.status == 200 && !answer.body.empty()) << answer.body;
  EXPECT_TRUE(m_service->Photos().empty());
  const auto logged = m_service->Requests().back();
  EXPECT_EQ(logged.path, "/services/upload/");
  EXPECT_LT(logged.bodyLength, body.size());
}

TEST_F(FaultsTest, TheControlEndpointChangesSettingsWhileRunning) {
  HttpAnswer set =
      Get("/sandbox/control?fault=flickr.auth.getFrob%3Derror%3A105&auto_authorize=1&set_limit=0");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(GetFrob().code, 105);

  ASSERT_EQ(Post("/sandbox/control", "clear_faults=1", "application/x-www-form-urlencoded").status,
            200);
  Rsp frob = GetFrob();
  ASSERT_EQ(frob.stat, "ok");
  Rsp token = Rest({{"method", "flickr.auth.getToken"},
                    {"api_key", kApiKey},
                    {"frob", frob.Child("frob").text().as_string()}},
                   true);
  ASSERT_EQ(token.stat, "ok") << "auto_authorize=1 granted the frob";
  const std::string photo = UploadPhoto(token.Child("auth").child("token").text().as_string());
  Rsp refused =
      PostSetMethod("flickr.photosets.create",
                    {{"api_key", kApiKey},
                     {"auth_token", token.Child("auth").child("token").text().as_string()},
                     {"title", "t"},
                     {"primary_photo_id", photo}});
  EXPECT_EQ(refused.code, 3) << "set_limit=0";

  // A setting it does not understand changes nothing.
  EXPECT_EQ(Get("/sandbox/control?set_limit=5&colour=blue").status, 400);
  EXPECT_EQ(Get("/sandbox/control?fault=nonsense").status, 400);
  HttpAnswer state = Get("/sandbox/state");
  EXPECT_NE(state.body.find("\"set_limit\":0"), std::string::npos) << state.body;
  EXPECT_NE(state.body.find("\"id\":\"" + photo + "\""), std::string::npos) << state.body;
}

TEST_F(FaultsTest, TheControlEndpointGrantsFrobs) {
  const std::string frob = GetFrob().Child("frob").text().as_string();
  ASSERT_EQ(Get("/sandbox/control?grant=" + frob).status, 200);
  EXPECT_EQ(
      Rest({{"method", "flickr.auth.getToken"}, {"api_key", kApiKey}, {"frob", frob}}, true).stat,
      "ok");
  EXPECT_EQ(Get("/sandbox/control?grant=" + frob).status, 400) << "used already";
}

TEST(FaultSpecTest, ParsesTargetsAndKinds) {
  auto fault = sandbox::ParseFaultSpec("flickr.photosets.create=error:3,delay:250,message:a, b");
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->first, "flickr.photosets.create");
  EXPECT_EQ(fault->second.errorCode, 3);
  EXPECT_EQ(fault->second.delay, std::chrono::milliseconds(250));
  EXPECT_EQ(fault->second.errorMessage, "a, b");

  auto combined = sandbox::ParseFaultSpec("*=status:503,no-content-length,stall,drop");
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->second.httpStatus, 503);
  EXPECT_TRUE(combined->second.noContentLength && combined->second.stall &&
              combined->second.dropConnection);

  auto answer = sandbox::ParseFaultSpec(
      "flickr.photosets.getList=delay:5,answer:<photosets><photoset id=\"-7001\" a=\"1,2\"/>"
      "</photosets>");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->second.delay, std::chrono::milliseconds(5));
  EXPECT_EQ(answer->second.answer, "<photosets><photoset id=\"-7001\" a=\"1,2\"/></photosets>");

  for (const char* bad : {"", "=error:3", "x=", "x=error", "x=error:abc", "x=status:42",
                          "x=delay:-1", "x=explode", "x=answer", "x=answer:"}) {
    std::string error;
    EXPECT_FALSE(sandbox::ParseFaultSpec(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace sandbox_test
