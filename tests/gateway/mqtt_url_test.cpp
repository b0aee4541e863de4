// The broker URL, the topic prefix and the retry delays as the watch reads and uses them: what is
// taken, what is refused (in one line that never shows the password), and where the bounds are.

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "../record/record_rows.h"
#include "gateway/mqtt_client.h"
#include "gateway/mqtt_url.h"
#include "gateway/site_publisher.h"
#include "support/case_names.h"

namespace karvello::gateway {
namespace {

using namespace std::chrono_literals;

using test::Shown;

struct UrlCase {
  const char* text;
  std::optional<std::string> environment;
  MqttUrl url;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << Shown(c.text);
}

class MqttUrlAccepted : public ::testing::TestWithParam<UrlCase> {};

TEST_P(MqttUrlAccepted, Reads) {
  EXPECT_EQ(ParseMqttUrl(GetParam().text, GetParam().environment), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MqttUrlAccepted,
    ::testing::Values(
        UrlCase{"mqtt://broker", {}, {false, "broker", 1883, "", {}}},
        UrlCase{"mqtts://broker.example.org/", {}, {true, "broker.example.org", 8883, "", {}}},
        UrlCase{"MQTT://10.0.0.2:1", {}, {false, "10.0.0.2", 1, "", {}}},
        UrlCase{"mqtts://h:65535", {}, {true, "h", 65535, "", {}}},
        UrlCase{"mqtt://[fd00::1]:1884", {}, {false, "fd00::1", 1884, "", {}}},
        UrlCase{"mqtt://[::1]", {}, {false, "::1", 1883, "", {}}},
        UrlCase{"mqtt://gw:s3cret@h", {}, {false, "h", 1883, "gw", "s3cret"}},
        // "@" and ":" in a password, plain or escaped; an empty password is one.
        UrlCase{"mqtt://gw:p@ss:w@h", {}, {false, "h", 1883, "gw", "p@ss:w"}},
        UrlCase{"mqtt://g%40w:p%3A%2fx@h", {}, {false, "h", 1883, "g@w", "p:/x"}},
        UrlCase{"mqtt://gw:@h", {"env"}, {false, "h", 1883, "gw", ""}},
        // The environment's password is for a user given without one, and only then.
        UrlCase{"mqtt://gw@h", {"from-env"}, {false, "h", 1883, "gw", "from-env"}},
        UrlCase{"mqtt://gw:url@h", {"from-env"}, {false, "h", 1883, "gw", "url"}},
        UrlCase{"mqtt://h", {"from-env"}, {false, "h", 1883, "", {}}},
        UrlCase{"mqtt://gw@h", {}, {false, "h", 1883, "gw", {}}}));

struct RefusedCase {
  const char* text;
  const char* said;  // in the message
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << Shown(c.text);
}

class MqttUrlRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MqttUrlRefused, SaysWhyInOneLineWithoutThePassword) {
  try {
    ParseMqttUrl(GetParam().text);
    FAIL() << GetParam().text << " was taken";
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(GetParam().said), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find("hush"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Urls, MqttUrlRefused,
                         ::testing::Values(RefusedCase{"tcp://gw:hush@h", "mqtt:// or mqtts://"},
                                           RefusedCase{"h:1883", "mqtt:// or mqtts://"},
                                           RefusedCase{"mqtt://", "no host"},
                                           RefusedCase{"mqtt://gw:hush@", "no host"},
                                           RefusedCase{"mqtt://:1883", "no host"},
                                           RefusedCase{"mqtt://h:0", "from 1 to 65535"},
                                           RefusedCase{"mqtt://h:65536", "from 1 to 65535"},
                                           RefusedCase{"mqtt://h:", "from 1 to 65535"},
                                           RefusedCase{"mqtt://h:18x3", "from 1 to 65535"},
                                           RefusedCase{"mqtt://h:000001883", "from 1 to 65535"},
                                           RefusedCase{"mqtt://:hush@h", "no user name"},
                                           RefusedCase{"mqtt://gw:hush%4@h", "two hex digits"},
                                           RefusedCase{"mqtt://gw:hush%zz@h", "two hex digits"},
                                           RefusedCase{"mqtt://gw:hush%00@h", "%00"},
                                           RefusedCase{"mqtt://gw:hush@h/topic", "path"},
                                           RefusedCase{"mqtt://h?x=1", "path, query or fragment"},
                                           RefusedCase{"mqtt://fd00::1", "brackets"},
                                           RefusedCase{"mqtt://[fd00::1", "without its \"]\""},
                                           RefusedCase{"mqtt://[broker]", "not an IPv6 address"},
                                           RefusedCase{"mqtt://[::1]1883", "not a port"},
                                           RefusedCase{"mqtt://gw:hush@bro ker", "not a host name"},
                                           RefusedCase{"mqtt://-h", "not a host name"}));

TEST(MqttUrl, ShownWithoutThePassword) {
  EXPECT_EQ(ShownUrl(ParseMqttUrl("mqtts://gw:hush@[fd00::1]")), "mqtts://gw@[fd00::1]:8883");
  EXPECT_EQ(ShownUrl(ParseMqttUrl("mqtt://h")), "mqtt://h:1883");
}

struct PrefixCase {
  const char* site;
  const char* prefix;
  const char* made;  // nullptr: refused
};

void PrintTo(const PrefixCase& c, std::ostream* out) {
  *out << Shown(c.site) << " " << Shown(c.prefix);
}

class MqttTopicPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(MqttTopicPrefix, MadeOrRefused) {
  const PrefixCase& c = GetParam();
  if (c.made) {
    EXPECT_EQ(TopicPrefix(c.site, c.prefix), c.made);
  } else {
    EXPECT_THROW(TopicPrefix(c.site, c.prefix), std::invalid_argument) << c.site << " " << c.prefix;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, MqttTopicPrefix,
    ::testing::Values(
        PrefixCase{"site1", "", "karvello/site1"},
        PrefixCase{"Zhuhai 变电站", "", "karvello/Zhuhai 变电站"},
        PrefixCase{"site1", "plant/north/grounding", "plant/north/grounding"},
        PrefixCase{"", "", nullptr}, PrefixCase{"a/b", "", nullptr}, PrefixCase{"a+", "", nullptr},
        PrefixCase{"a#", "", nullptr}, PrefixCase{"a\tb", "", nullptr},
        PrefixCase{"\xC3", "", nullptr}, PrefixCase{"site1", "plant/+", nullptr},
        PrefixCase{"site1", "plant/#", nullptr}, PrefixCase{"site1", "$SYS/karvello", nullptr},
        PrefixCase{"site1", "/plant", nullptr}, PrefixCase{"site1", "plant/", nullptr},
        PrefixCase{"site1", "plant//north", nullptr}));

// 1 s, doubling, at most 60 s: the sixth retry waits 32 s, the seventh and all later 60 s.
TEST(MqttRetryDelay, DoublesFromOneSecondToAMinute) {
  const std::pair<int, std::chrono::milliseconds> table[] = {
      {1, 1000ms},  {2, 2000ms},  {3, 4000ms},      {6, 32000ms},
      {7, 60000ms}, {8, 60000ms}, {100000, 60000ms}};
  for (const auto& [failures, delay] : table) {
    EXPECT_EQ(MqttRetryDelay(failures), delay) << failures << " failures";
  }
  EXPECT_EQ(MqttRetryDelay(3, 100ms, 250ms), 250ms);
}

// A reading or an alarm whose topic cannot be told (the readings' are the schema's to tell) is
// refused before anything is queued.
TEST(MqttPublisherInput, RefusesReadingsAndAlarmsWithoutTheirTopic) {
  SitePublisherSettings settings;
  settings.client.broker = ParseMqttUrl("mqtt://127.0.0.1:1");
  settings.site = "site1";
  SitePublisher publisher(settings);
  const QDateTime when = QDateTime::currentDateTime();
  const auto outcome = [](Operation operation) {
    return record_rows::Made(operation, 0, Result::kAnswered, "", Reading{220});
  };
  EXPECT_FALSE(publisher.PublishReading(outcome(Operation::kQueryVoltage), 0, "COM1", when));
  EXPECT_FALSE(publisher.PublishReading(outcome(Operation::kStartMeasurement), 2, "COM1", when));
  AlarmChange alarm{outcome(Operation::kQueryResistance), 0, true, 20, when};
  for (const int address : {0, 256}) {
    alarm.address = address;
    EXPECT_FALSE(publisher.PublishAlarm(alarm)) << address;
  }
  EXPECT_EQ(publisher.Client().Queued(), 0u);
  EXPECT_TRUE(publisher.PublishReading(outcome(Operation::kReadResistance), 9, "COM1", when));
  for (const int address : {1, 255}) {
    alarm.address = address;
    EXPECT_TRUE(publisher.PublishAlarm(alarm)) << address;
  }
  EXPECT_EQ(publisher.Client().Queued(), 3u);
}

}  // namespace
}  // namespace karvello::gateway
