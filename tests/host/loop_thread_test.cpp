// The host loop on its own thread, as the web server drives it: commands
// one at a time, message boxes that wait for their answer (or the time-out),
// a bounded queue, real-time play and the displays' latest pictures. And
// the checks the server makes of every request before anything happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "loop_thread.hpp"
#include "render.hpp"
#include "support/temp_space.hpp"
#include "text.hpp"
#include "web_server.hpp"
#include "zvstation/station.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(WebChecks, TheHostMustNameThisMachineByAddress) {
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:80", true},
        {"LocalHost", true},
        {"[::1]:8080", true},
        {"10.1.2.3", true},
        {"evil.example:8080", false},
        {"", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:80x", false},
        {"[::1", false},
        {"[evil]:80", false},
        {"127.0.0.1:1234567", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example:80", false},
        {"1.2.3:80", false},
        {std::string("127.0.0.1\0.evil.example", 23), false},
    };
    for (const auto& [host, allowed] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(zvhost::HostAllowed(host), allowed);
    }
}

TEST(WebChecks, AnOriginMustBeThePagesOwn) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LOCALHOST:9000", "localhost:9000", true},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
    };
    for (const auto& [origin, host, allowed] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(zvhost::OriginAllowed(origin, host), allowed);
    }
}

TEST(WebChecks, LoopbackIsThisMachineOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true}, {"127.9.8.7", true},        {"::1", true},
        {"LOCALHOST", true}, {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},
        {"::", false},       {"10.1.2.3", false},        {"128.0.0.1", false},
        {"", false},         {"localhost.evil", false},  {"::ffff:10.0.0.1", false},
    };
    for (const auto& [address, loopback] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(zvhost::LoopbackAddress(address), loopback);
    }
}

TEST(WebChecks, DepthCountsNestingOutsideTexts) {
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"{}", 1}, {"[[1],[2]]", 2}, {"\"[[[\"", 0}, {R"({"a":"\"[{"})", 1}, {"[[[[", 4},
    };
    for (const auto& [text, depth] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zvhost::JsonDepth(text), depth);
    }
}

TEST(WebChecks, ThePageIsBuiltIn) {
    for (const char* name : {"index.html", "app.js", "page.js", "style.css"}) {
        SCOPED_TRACE(name);
        const zvhost::WebAsset* asset = zvhost::FindWebAsset(name);
        ASSERT_NE(asset, nullptr);
        EXPECT_GT(asset->size, 100u);
    }
    EXPECT_EQ(zvhost::FindWebAsset("../station.json"), nullptr);
    EXPECT_EQ(zvhost::FindWebAsset(""), nullptr);
}

class LoopThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(TORVANE_PLUGIN).empty() || !std::filesystem::exists(TORVANE_PLUGIN))
            GTEST_SKIP() << "libtorvane.so is not built";
        space_ = std::make_unique<zvtest::TempFileSpace>("zvhost-thread", zvtest::TempFileSpace::Root::kLeave);
        root_ = space_->Path();
        bool created = false;
        std::string error;
        ASSERT_TRUE(zv::station::EnsureDemoStation(root_, 4, 1, &created, &error)) << error;
        ASSERT_TRUE(plugin_.Load(TORVANE_PLUGIN, &error)) << error;
        ASSERT_EQ(plugin_.Describe(&app_), 1);
        info_ = zvhost::ReadApp(app_);
        options_.loop.files = root_;
    }
    void TearDown() override {
        if (thread_) thread_->Stop();
        thread_.reset();
        if (app_ != nullptr) zvPipeAppDestroy(app_);
        space_.reset();
    }
    void Start() {
        thread_ = std::make_unique<zvhost::LoopThread>(plugin_, app_, info_);
        std::string error;
        ASSERT_TRUE(thread_->Start(options_, &error)) << error;
    }
    // How many pictures of the Free display the loop has published.
    uint64_t FreeGeneration() {
        uint64_t g = 0;
        thread_->Read([&](const zvhost::Published& p) {
            for (const json& d : p.displays["displays"])
                if (d["name"] == "Free") g = d["generation"];
        });
        return g;
    }

    // Plays or stops the open page's mode through the loop; the reply's status.
    int SetPlaying(bool on) {
        return thread_
            ->Call(
                [on](zvhost::HostLoop& loop) {
                    loop.SetPlaying(on);
                    return zvhost::Reply{};
                },
                60s)
            .status;
    }

    zvhost::Reply Open(const std::string& node, const std::string& page) {
        return thread_->Call(
            [=](zvhost::HostLoop& loop) {
                std::string error;
                if (!loop.OpenPage(node, page, &error)) return zvhost::Reply::Error(404, error);
                return zvhost::Reply{};
            },
            60s);
    }
    zvhost::Reply Act(zvhost::PageAction action) {
        return thread_->Call(
            [=](zvhost::HostLoop& loop) {
                std::string error;
                if (!loop.Act(action, &error)) return zvhost::Reply::Error(409, error);
                return zvhost::Reply{};
            },
            60s);
    }
    json Box() const {
        json box;
        thread_->Read([&](const zvhost::Published& p) { box = p.box; });
        return box;
    }
    std::vector<json> Log(const std::string& kind) const {
        std::vector<json> found;
        thread_->Read([&](const zvhost::Published& p) {
            for (const json& e : p.log)
                if (e["event"] == kind) found.push_back(e);
        });
        return found;
    }
    json WaitForBox() const {
        for (int i = 0; i < 6000 && Box().is_null(); ++i) std::this_thread::sleep_for(10ms);
        return Box();
    }

    std::unique_ptr<zvtest::TempFileSpace> space_;
    std::filesystem::path root_;
    zvhost::Plugin plugin_;
    zvHandle app_ = nullptr;
    zvhost::AppInfo info_;
    zvhost::LoopThread::Options options_;
    std::unique_ptr<zvhost::LoopThread> thread_;
};

TEST_F(LoopThreadTest, CommandsRunOnTheLoopThreadAndThePageIsPublished) {
    Start();
    std::thread::id ran;
    thread_->Call(
        [&](zvhost::HostLoop&) {
            ran = std::this_thread::get_id();
            return zvhost::Reply{};
        },
        60s);
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_EQ(Open("SN1", "1022").status, 200);
    json page;
    size_t nodes = 0;
    thread_->Read([&](const zvhost::Published& p) {
        page = p.page;
        nodes = p.tree["nodes"].size();
    });
    EXPECT_EQ(nodes, 6u);  // capture, server, four sensors
    EXPECT_EQ(page["id"], 1022);
    EXPECT_EQ(page["node"], "SN1");
    ASSERT_EQ(page["controls"].size(), 5u);
    EXPECT_EQ(page["controls"][3]["text"], "0");  // Activate shows 0 sensors
}

TEST_F(LoopThreadTest, AMessageBoxWaitsForTheUsersAnswer) {
    Start();
    ASSERT_EQ(Open("SN1", "1022").status, 200);
    ASSERT_EQ(Act({zvhost::PageAction::Kind::Type, 1025, "49", -1}).status, 200);
    auto click = std::async(std::launch::async, [&] { return Act({zvhost::PageAction::Kind::Click, 1013, "", -1}); });
    const json box = WaitForBox();
    ASSERT_FALSE(box.is_null());
    EXPECT_EQ(box["text"], "Invalid number of sensors entered!");
    EXPECT_EQ(box["buttons"], json({"OK"}));
    EXPECT_EQ(click.wait_for(50ms), std::future_status::timeout);  // the page's call waits

    const uint64_t id = box["id"];
    EXPECT_EQ(thread_->AnswerBox(id + 1, wf::kIdOk).status, 409);
    EXPECT_EQ(thread_->AnswerBox(id, wf::kIdCancel).status, 400);
    EXPECT_EQ(thread_->AnswerBox(id, wf::kIdOk).status, 200);
    EXPECT_EQ(click.get().status, 200);
    EXPECT_EQ(thread_->AnswerBox(id, wf::kIdOk).status, 409);  // answered once
    EXPECT_TRUE(Box().is_null());
    const std::vector<json> boxes = Log("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["answer"], "OK");
}

TEST_F(LoopThreadTest, AnUnansweredBoxTakesItsFirstButtonAfterTheTimeOut) {
    options_.boxTimeout = 20ms;
    Start();
    ASSERT_EQ(Open("SN1", "1022").status, 200);
    ASSERT_EQ(Act({zvhost::PageAction::Kind::Type, 1025, "0", -1}).status, 200);
    EXPECT_EQ(Act({zvhost::PageAction::Kind::Click, 1013, "", -1}).status, 200);
    const std::vector<json> boxes = Log("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["answer"], "OK");
    EXPECT_TRUE(Box().is_null());
}

TEST_F(LoopThreadTest, TheQueueIsBoundedAndStopAnswersWhatWaits) {
    options_.maxCommands = 1;
    Start();
    ASSERT_EQ(Open("SN1", "1022").status, 200);
    ASSERT_EQ(Act({zvhost::PageAction::Kind::Type, 1025, "49", -1}).status, 200);
    // The box holds the loop: one command may wait, the next is refused.
    auto click = std::async(std::launch::async, [&] { return Act({zvhost::PageAction::Kind::Click, 1013, "", -1}); });
    ASSERT_FALSE(WaitForBox().is_null());
    auto noop = [](zvhost::HostLoop&) { return zvhost::Reply{}; };
    EXPECT_EQ(thread_->Call(noop, 10ms).status, 504);
    EXPECT_EQ(thread_->Call(noop, 10ms).status, 503);
    thread_->Stop();  // the box gets its first button; what waits is answered
    EXPECT_EQ(click.get().status, 200);
    EXPECT_EQ(thread_->Call(noop, 10ms).status, 503);
    bool stopped = false;
    thread_->Read([&](const zvhost::Published& p) { stopped = p.stopped; });
    EXPECT_TRUE(stopped);
}

TEST_F(LoopThreadTest, ACommandThatThrowsGets500WithoutItsText) {
    Start();
    const zvhost::Reply reply =
        thread_->Call([](zvhost::HostLoop&) -> zvhost::Reply { throw std::runtime_error("internal details"); }, 60s);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.dump().find("internal"), std::string::npos) << reply.body;
    // The loop goes on.
    EXPECT_EQ(Open("SN1", "1022").status, 200);
}

// A picture is made ahead of the commands that wait, and while the loop is
// busy a picture request waits no longer than it was told.
TEST_F(LoopThreadTest, APictureGoesAheadOfWaitingCommands) {
    Start();
    ASSERT_EQ(Open("SN1/A", "Free").status, 200);
    ASSERT_EQ(SetPlaying(true), 200);
    uint64_t seen = 0;
    for (int i = 0; i < 6000 && FreeGeneration() < 2; ++i) thread_->WaitForChange(&seen, 10ms);
    ASSERT_EQ(SetPlaying(false), 200);

    std::promise<void> first;
    std::promise<void> second;
    std::shared_future<void> releaseFirst = first.get_future().share();
    std::shared_future<void> releaseSecond = second.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> ran{0};
    auto blocked = [&](std::shared_future<void> gate) {
        return [&started, &ran, gate](zvhost::HostLoop&) {
            ++started;
            gate.wait();
            ++ran;
            return zvhost::Reply{};
        };
    };
    std::promise<zvhost::Reply> firstReply;
    std::promise<zvhost::Reply> secondReply;
    thread_->Post(blocked(releaseFirst), [&](zvhost::Reply r) { firstReply.set_value(r); });
    thread_->Post(blocked(releaseSecond), [&](zvhost::Reply r) { secondReply.set_value(r); });
    for (int i = 0; i < 6000 && started == 0; ++i) std::this_thread::sleep_for(10ms);

    // The loop is busy: no picture was made yet, and none is waited for long.
    zvhost::DisplayPicture picture;
    EXPECT_EQ(thread_->Picture("Free", &picture, 50ms, zvhost::PictureForm::LivePng).status, 503);
    auto made = std::async(std::launch::async,
                           [&] { return thread_->Picture("Free", &picture, 60s, zvhost::PictureForm::LivePng); });
    first.set_value();
    EXPECT_EQ(made.get().status, 200);  // before the second command ran
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(picture.bytes.substr(1, 3), "PNG");
    second.set_value();
    EXPECT_EQ(secondReply.get_future().get().status, 200);
    EXPECT_EQ(firstReply.get_future().get().status, 200);
}

TEST_F(LoopThreadTest, PlayingStepsTheModeAndADisplayKeepsItsLatestPicture) {
    Start();
    ASSERT_EQ(Open("SN1/A", "Free").status, 200);
    zvhost::DisplayPicture picture;
    EXPECT_EQ(thread_->Picture("Nothing", &picture, 60s).status, 404);
    ASSERT_EQ(SetPlaying(true), 200);
    uint64_t seen = 0;
    for (int i = 0; i < 6000 && FreeGeneration() < 5; ++i) thread_->WaitForChange(&seen, 10ms);
    ASSERT_GE(FreeGeneration(), 5u);

    // The numbers the page draws: the plot's points with the markers they name.
    ASSERT_EQ(thread_->Picture("Free", &picture, 60s).status, 200);
    EXPECT_EQ(picture.type, "application/json");
    EXPECT_GT(picture.generation, 0u);
    const json plot = json::parse(picture.bytes)["content"];
    EXPECT_EQ(plot["kind"], "plot");
    ASSERT_FALSE(plot["graphics"].empty()) << plot;
    const json& graphic = plot["graphics"][0];
    ASSERT_FALSE(graphic["drawings"].empty());
    EXPECT_FALSE(graphic["drawings"][0]["points"].empty());
    const int marker = graphic["drawings"][0]["marker"];
    ASSERT_GE(marker, 0);
    ASSERT_LT(marker, static_cast<int>(graphic["markers"].size()));
    EXPECT_TRUE(graphic["markers"][marker]["size"].is_number());
    // The host's pictures of the same output, each form kept apart: live at
    // the size the page showed it, for downloads at the files' size.
    auto pngWidth = [](const std::string& png) {
        if (png.size() < 24 || png.substr(1, 3) != "PNG") return -1;
        const auto* b = reinterpret_cast<const unsigned char*>(png.data()) + 16;
        return b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    };
    zvhost::DisplayPicture live;
    ASSERT_EQ(thread_->Picture("Free", &live, 60s, zvhost::PictureForm::LivePng).status, 200);
    EXPECT_EQ(live.type, "image/png");
    EXPECT_EQ(pngWidth(live.bytes), 480);
    zvhost::DisplayPicture file;
    ASSERT_EQ(thread_->Picture("Free", &file, 60s, zvhost::PictureForm::FilePng).status, 200);
    EXPECT_EQ(pngWidth(file.bytes), zvhost::kPlotWidth);
    EXPECT_GE(file.generation, picture.generation);
    zvhost::DisplayPicture numbers;
    ASSERT_EQ(thread_->Picture("Free", &numbers, 60s).status, 200);
    EXPECT_EQ(numbers.type, "application/json");
    // A table is its numbers in every form.
    for (const auto form : {zvhost::PictureForm::Numbers, zvhost::PictureForm::LivePng, zvhost::PictureForm::FilePng}) {
        zvhost::DisplayPicture table;
        ASSERT_EQ(thread_->Picture("Encoder", &table, 60s, form).status, 200);
        EXPECT_EQ(table.type, "application/json");
        EXPECT_EQ(json::parse(table.bytes)["content"]["columns"], json({"name", "value"}));
    }

    ASSERT_EQ(SetPlaying(false), 200);
    // Stopped: the picture kept is the latest, and asking again makes none.
    zvhost::DisplayPicture again;
    ASSERT_EQ(thread_->Picture("Free", &again, 60s).status, 200);
    zvhost::DisplayPicture cached;
    ASSERT_EQ(thread_->Picture("Free", &cached, 60s).status, 200);
    EXPECT_EQ(cached.generation, again.generation);
    EXPECT_EQ(cached.generation, FreeGeneration());
}

// The Capture page disables the client pipe: no mode runs, and playing
// still reads the station and records what it delivers.
TEST_F(LoopThreadTest, PlayingWhileCapturingRecordsWithoutARunningMode) {
    Start();
    ASSERT_EQ(Open("Capture", "Capture").status, 200);
    zvhost::PageAction select{zvhost::PageAction::Kind::Select, 1031, "Detection", -1};
    ASSERT_EQ(Act(select).status, 200);
    auto stationTime = [&] {
        double t = 0;
        thread_->Call(
            [&](zvhost::HostLoop& loop) {
                t = loop.Station().Time();
                return zvhost::Reply{};
            },
            60s);
        return t;
    };
    ASSERT_EQ(thread_
                  ->Call(
                      [](zvhost::HostLoop& loop) {
                          EXPECT_FALSE(loop.Running());
                          loop.SetPlaying(true);
                          return zvhost::Reply{};
                      },
                      60s)
                  .status,
              200);
    uint64_t seen = 0;
    for (int i = 0; i < 6000 && stationTime() < 1.0; ++i) thread_->WaitForChange(&seen, 10ms);
    EXPECT_GE(stationTime(), 1.0);
    ASSERT_EQ(thread_
                  ->Call(
                      [](zvhost::HostLoop& loop) {
                          loop.SetPlaying(false);
                          loop.ClosePage();
                          return zvhost::Reply{};
                      },
                      60s)
                  .status,
              200);
    std::vector<std::string> segments;
    for (const json& e : Log("file")) {
        const std::string path = e["path"];
        if (path.starts_with("Capture/")) segments.push_back(path);
    }
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(root_ / segments[0]), 0u);
}

}  // namespace

namespace {

// The API's routes on a running loop, without sockets: each request's
// answer, whatever its lane.
class WebRoutesTest : public LoopThreadTest {
protected:
    zvhost::http::Response Answer(const zvhost::WebRoutes& routes, const zvhost::http::Request& request) {
        zvhost::Routed routed = routes.Route(request);
        switch (routed.lane) {
            case zvhost::Routed::Lane::Now:
            case zvhost::Routed::Lane::Stream: return routed.response;
            case zvhost::Routed::Lane::Work: return routed.work();
            case zvhost::Routed::Lane::Later: {
                auto answer = std::make_shared<std::promise<zvhost::http::Response>>();
                routed.start([answer](zvhost::http::Response r) { answer->set_value(std::move(r)); });
                return answer->get_future().get();
            }
        }
        return {};
    }
    static zvhost::http::Request Request(const std::string& method, const std::string& path,
                                         zvhost::http::Fields headers = {}, const std::string& body = "") {
        zvhost::http::Request request;
        request.method = method;
        request.path = path;
        request.headers = headers;
        if (request.Header("host").empty()) request.headers.emplace_back("host", "127.0.0.1:8080");
        if (!body.empty()) request.headers.emplace_back("content-type", "application/json");
        request.body = body;
        return request;
    }
};

std::string Field(const zvhost::http::Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "";
}

TEST_F(WebRoutesTest, TheTokenGuardsEveryRequest) {
    Start();
    zvhost::ServeOptions options;
    options.token = "0123456789abcdef0123";
    zvhost::WebRoutes routes(*thread_, options);
    routes.SetPort(8080);
    for (const char* path : {"/", "/app.js", "/api/state", "/api/events", "/nothing"}) {
        SCOPED_TRACE(path);
        const zvhost::http::Response refused = Answer(routes, Request("GET", path));
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(Field(refused, "WWW-Authenticate"), "Bearer");
        EXPECT_EQ(Answer(routes, Request("GET", path, {{"authorization", "Bearer 0123456789abcdef0124"}})).status, 401);
        EXPECT_EQ(Answer(routes, Request("GET", path, {{"cookie", "zvhost-token-8081=0123456789abcdef0123"}})).status,
                  401);
    }
    EXPECT_EQ(Answer(routes, Request("GET", "/api/state", {{"authorization", "bearer 0123456789abcdef0123"}})).status,
              200);
    EXPECT_EQ(
        Answer(routes, Request("GET", "/app.js", {{"cookie", "a=b; zvhost-token-8080=0123456789abcdef0123"}})).status,
        200);
    EXPECT_EQ(Answer(routes, Request("POST", "/api/play", {{"authorization", "Bearer 0123456789abcdef0123"}},
                                     R"({"on": false})"))
                  .status,
              200);
    // The address the server prints: the cookie is set and the token leaves
    // the address bar.
    zvhost::http::Request first = Request("GET", "/");
    first.query = {{"token", "0123456789abcdef0123"}};
    const zvhost::http::Response moved = Answer(routes, first);
    EXPECT_EQ(moved.status, 303);
    EXPECT_EQ(Field(moved, "Location"), "/");
    EXPECT_EQ(Field(moved, "Set-Cookie"), "zvhost-token-8080=0123456789abcdef0123; Path=/; HttpOnly; SameSite=Strict");
    first.query = {{"token", "0123456789abcdef012"}};
    EXPECT_EQ(Answer(routes, first).status, 401);

    // Without a token (loopback), none is asked for.
    zvhost::WebRoutes open(*thread_, zvhost::ServeOptions{});
    EXPECT_EQ(Answer(open, Request("GET", "/api/state")).status, 200);
}

// Whatever bytes a request holds, its answer is JSON that holds none of
// them raw, and the server goes on.
TEST_F(WebRoutesTest, AnswersNeverCarryRawRequestBytes) {
    Start();
    zvhost::WebRoutes routes(*thread_, zvhost::ServeOptions{});
    std::vector<zvhost::http::Request> requests = {
        Request("GET", "/\xff"),
        Request("GET", std::string("/api/state\0x", 12)),
        Request("GET", "/api/state", {{"host", "\xff\xfe"}}),
        Request("GET", "/api/state", {{"origin", "http://\xc3\x28"}}),
        Request("PUT", "/api/\xff"),
        Request("DELETE", "/api/state"),
        Request("POST", "/api/open", {}, "{\"node\": \"\xff\", \"page\": 1}"),
        Request("POST", "/api/open", {}, R"({"node": "\u00ff\u0000", "page": 1022})"),
        Request("POST", "/api/action", {}, R"({"action": "\u00e9"})"),
        Request("POST", "/api/messagebox", {}, R"({"id": 1, "answer": "\ud83d\ude00"})"),
    };
    zvhost::http::Request display = Request("GET", "/api/display");
    display.query = {{"name", "\xff\xfe"}};
    requests.push_back(display);
    for (const zvhost::http::Request& request : requests) {
        SCOPED_TRACE(zvhost::Shown(request.method + " " + request.path + " " + request.body, 120));
        const zvhost::http::Response answer = Answer(routes, request);
        EXPECT_GE(answer.status, 400);
        EXPECT_LT(answer.status, 500);
        EXPECT_EQ(answer.type, "application/json");
        const json body = json::parse(answer.body, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << answer.body;
        EXPECT_TRUE(body["error"].is_string());
        EXPECT_TRUE(std::all_of(answer.body.begin(), answer.body.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) << answer.body;
    }
    EXPECT_EQ(Answer(routes, Request("GET", "/api/state")).status, 200);
}

}  // namespace

namespace {

// One browser acts, the others watch: refusals name the holder, control
// passes on request and when the holder leaves; requests from no browser
// act only while none holds control.
TEST_F(WebRoutesTest, OneBrowserHoldsControlAndTheOthersWatch) {
    Start();
    zvhost::WebRoutes routes(*thread_, zvhost::ServeOptions{});
    auto play = [&](const std::string& client) {
        zvhost::http::Fields headers;
        if (!client.empty()) headers.emplace_back("x-zv-client", client);
        return Answer(routes, Request("POST", "/api/play", headers, R"({"on":false})"));
    };
    auto take = [&](const std::string& client) {
        return Answer(routes, Request("POST", "/api/control", {{"x-zv-client", client}}, "{}")).status;
    };
    EXPECT_EQ(play("").status, 200);
    EXPECT_EQ(take("a"), 409);  // no page open: nothing to take
    EXPECT_EQ(thread_->JoinBrowser("a"), "browser 1");
    EXPECT_EQ(thread_->JoinBrowser("b"), "browser 2");
    EXPECT_EQ(play("a").status, 200);
    const zvhost::http::Response refused = play("b");
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("browser 1 holds control"), std::string::npos) << refused.body;
    EXPECT_EQ(play("").status, 409);
    EXPECT_EQ(thread_->ControlView("b"),
              (nlohmann::json{
                  {"you", "browser 2"}, {"holding", false}, {"holder", "browser 1"}, {"watchers", {"browser 2"}}}));

    EXPECT_EQ(take("b"), 200);
    EXPECT_EQ(play("a").status, 409);
    EXPECT_EQ(play("b").status, 200);
    // A second stream of the holder keeps it in control when one ends.
    thread_->JoinBrowser("b");
    thread_->LeaveBrowser("b");
    EXPECT_EQ(play("b").status, 200);
    thread_->LeaveBrowser("b");
    EXPECT_EQ(play("a").status, 200);
    EXPECT_TRUE(thread_->ControlView("a")["holding"].get<bool>());
    thread_->LeaveBrowser("a");
    EXPECT_EQ(play("").status, 200);
    // A name that is no browser's identifier is refused.
    zvhost::http::Request stream = Request("GET", "/api/events");
    stream.query.emplace_back("client", "<script>");
    EXPECT_EQ(Answer(routes, stream).status, 400);
}

}  // namespace
