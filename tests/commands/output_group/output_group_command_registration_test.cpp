// The class-0x10 names a host may send, from a list kept apart from the
// registry's own: each resolves under the class-0x10 base, the real ones are
// not stubs, the 38 stubs answer nothing even when asked, and a code off the
// list has no class.

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "commands/output_group/OutputGroupCommandList.h"
#include "core/frames/BaseFrameFactory.h"
#include "commands/og_TestSupport.h"
#include "protocol/HostToArmBaseFrame.h"

namespace ogregistration {

// A name is the prefix followed by six lower-case hex digits: class 10, command and sub-command,
// so 10300c is command 0x30, sub-command 0x0c. There are 147 names here, and with the 38 stubs
// below they make the 185 the second test counts. A new command has to be added here by hand as
// well as in the registry.
const char* const kRealClasses[] = {
    "CHostToArmFrame100200", "CHostToArmFrame100300", "CHostToArmFrame100400", "CHostToArmFrame100500",
    "CHostToArmFrame100601", "CHostToArmFrame100602", "CHostToArmFrame100603", "CHostToArmFrame100604",
    "CHostToArmFrame100701", "CHostToArmFrame100702", "CHostToArmFrame100703", "CHostToArmFrame100704",
    "CHostToArmFrame100705", "CHostToArmFrame100706", "CHostToArmFrame100707", "CHostToArmFrame100708",
    "CHostToArmFrame100712", "CHostToArmFrame100801", "CHostToArmFrame100802", "CHostToArmFrame100803",
    "CHostToArmFrame100804", "CHostToArmFrame100805", "CHostToArmFrame100806", "CHostToArmFrame100900",
    "CHostToArmFrame100a00", "CHostToArmFrame100b01", "CHostToArmFrame100b02", "CHostToArmFrame100b03",
    "CHostToArmFrame100c01", "CHostToArmFrame100c02", "CHostToArmFrame100c03", "CHostToArmFrame100c04",
    "CHostToArmFrame100d01", "CHostToArmFrame100d02", "CHostToArmFrame101000", "CHostToArmFrame101100",
    "CHostToArmFrame101200", "CHostToArmFrame101300", "CHostToArmFrame101400", "CHostToArmFrame101500",
    "CHostToArmFrame101600", "CHostToArmFrame101700", "CHostToArmFrame101900", "CHostToArmFrame101a00",
    "CHostToArmFrame102704", "CHostToArmFrame102705", "CHostToArmFrame102706", "CHostToArmFrame102710",
    "CHostToArmFrame102712", "CHostToArmFrame102713", "CHostToArmFrame102714", "CHostToArmFrame102715",
    "CHostToArmFrame102716", "CHostToArmFrame102717", "CHostToArmFrame103001", "CHostToArmFrame103002",
    "CHostToArmFrame103003", "CHostToArmFrame103004", "CHostToArmFrame103005", "CHostToArmFrame103006",
    "CHostToArmFrame103007", "CHostToArmFrame103008", "CHostToArmFrame10300a", "CHostToArmFrame10300b",
    "CHostToArmFrame10300c", "CHostToArmFrame10300d", "CHostToArmFrame103010", "CHostToArmFrame103020",
    "CHostToArmFrame103021", "CHostToArmFrame104003", "CHostToArmFrame104006", "CHostToArmFrame104007",
    "CHostToArmFrame104008", "CHostToArmFrame10400d", "CHostToArmFrame10400e", "CHostToArmFrame104010",
    "CHostToArmFrame105000", "CHostToArmFrame105100", "CHostToArmFrame105200", "CHostToArmFrame105300",
    "CHostToArmFrame105400", "CHostToArmFrame105500", "CHostToArmFrame105600", "CHostToArmFrame105700",
    "CHostToArmFrame105800", "CHostToArmFrame105900", "CHostToArmFrame105a00", "CHostToArmFrame105b00",
    "CHostToArmFrame105c00", "CHostToArmFrame105d00", "CHostToArmFrame105e00", "CHostToArmFrame105f00",
    "CHostToArmFrame106000", "CHostToArmFrame106100", "CHostToArmFrame106200", "CHostToArmFrame106400",
    "CHostToArmFrame106700", "CHostToArmFrame106800", "CHostToArmFrame106900", "CHostToArmFrame106a01",
    "CHostToArmFrame106a02", "CHostToArmFrame106b00", "CHostToArmFrame106d00", "CHostToArmFrame106f01",
    "CHostToArmFrame106f02", "CHostToArmFrame106f03", "CHostToArmFrame106f10", "CHostToArmFrame106f11",
    "CHostToArmFrame106f12", "CHostToArmFrame106f20", "CHostToArmFrame106f21", "CHostToArmFrame106f22",
    "CHostToArmFrame107000", "CHostToArmFrame107300", "CHostToArmFrame107301", "CHostToArmFrame107302",
    "CHostToArmFrame108001", "CHostToArmFrame108002", "CHostToArmFrame108003", "CHostToArmFrame108004",
    "CHostToArmFrame108501", "CHostToArmFrame108502", "CHostToArmFrame108503", "CHostToArmFrame108504",
    "CHostToArmFrame108601", "CHostToArmFrame108602", "CHostToArmFrame108603", "CHostToArmFrame108604",
    "CHostToArmFrame108605", "CHostToArmFrame108606", "CHostToArmFrame108607", "CHostToArmFrame108608",
    "CHostToArmFrame10a600", "CHostToArmFrame10a801", "CHostToArmFrame10a806", "CHostToArmFrame10a807",
    "CHostToArmFrame10a808", "CHostToArmFrame10a809", "CHostToArmFrame10a80a", "CHostToArmFrame10aa01",
    "CHostToArmFrame10b001", "CHostToArmFrame10b101", "CHostToArmFrame10b102", "CHostToArmFrame10b201",
    "CHostToArmFrame10b401", "CHostToArmFrame10b402", "CHostToArmFrame10b501",
};

// A stub is registered and can be created like the others but is marked as such. When one gets a
// real implementation its name moves to the list above; the total stays 185.
const char* const kStubClasses[] = {
    "CHostToArmFrame102000", "CHostToArmFrame102100", "CHostToArmFrame102200", "CHostToArmFrame102300",
    "CHostToArmFrame102400", "CHostToArmFrame102501", "CHostToArmFrame102502", "CHostToArmFrame102503",
    "CHostToArmFrame102504", "CHostToArmFrame102601", "CHostToArmFrame102701", "CHostToArmFrame102702",
    "CHostToArmFrame103009", "CHostToArmFrame104001", "CHostToArmFrame104002", "CHostToArmFrame104004",
    "CHostToArmFrame104005", "CHostToArmFrame104009", "CHostToArmFrame10400b", "CHostToArmFrame104101",
    "CHostToArmFrame104102", "CHostToArmFrame104103", "CHostToArmFrame104104", "CHostToArmFrame106300",
    "CHostToArmFrame106c00", "CHostToArmFrame107100", "CHostToArmFrame107200", "CHostToArmFrame107400",
    "CHostToArmFrame107501", "CHostToArmFrame107502", "CHostToArmFrame10a000", "CHostToArmFrame10a200",
    "CHostToArmFrame10a300", "CHostToArmFrame10a500", "CHostToArmFrame10a701", "CHostToArmFrame10a702",
    "CHostToArmFrame10a704", "CHostToArmFrame10a802",
};

// Turns the registry's numbers into names so they can be compared with the lists above. The set
// drops order and repeats, which is why the count and the sorting are checked separately below.
std::set<std::string> namesOf(std::span<const uint32_t> numbers) {
    std::set<std::string> names;
    for (uint32_t n : numbers) names.insert(hostCommandName(n));
    return names;
}

}  // namespace ogregistration

using namespace ogregistration;

// Goes from the lists to the factory: each name has to be registered, carry the right stub mark,
// and create an object that reports that same name.
TEST(OGRegistration, EveryListedClassResolvesUnderTheClass10Base) {
    // Both tests make this call for themselves, so either can run alone. In a full run it happens
    // twice in one process, so registering again has to be harmless.
    registerOutputGroupCommandClasses();
    // The arrays have different lengths and so different types; as spans they fit into one list,
    // each paired with the stub mark expected for its names.
    for (const auto& [names, stub] : {std::pair{std::span<const char* const>(kRealClasses), false},
                                      std::pair{std::span<const char* const>(kStubClasses), true}}) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(CBaseFrameFactory::isRegistered(name));
            EXPECT_EQ(CBaseFrameFactory::isStub(name), stub);
            // The created object belongs to the caller, and the unique_ptr frees it even when an
            // assertion leaves the test early.
            std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
            ASSERT_NE(object, nullptr);
            // Catches a class registered under another command's name, which the checks for
            // registration and a non-null object would let through.
            EXPECT_EQ(object->getClassName(), name);
            // The cast gives null for an object that is not derived from the class-0x10 base, for
            // instance one built on another command class's base.
            EXPECT_NE(dynamic_cast<CHostToArmFrame10*>(object.get()), nullptr);
        }
    }
    EXPECT_FALSE(CBaseFrameFactory::isRegistered("CHostToArmFrame101800")) << "no class for command 0x1018";
}

// Compares in both directions: the registry must hold the listed names and no others, and the
// factory must know no class-0x10 name that the registry leaves out.
TEST(OGRegistration, TheRegistryListsTheClassExactlyAndEveryCommandHasAClass) {
    registerOutputGroupCommandClasses();
    std::set<std::string> independent;
    for (auto names : {std::span<const char* const>(kRealClasses), std::span<const char* const>(kStubClasses)}) {
        independent.insert(names.begin(), names.end());
    }
    // 147 + 38 = 185. A name repeated within a list, or present in both, would make the set
    // smaller, and the comparisons below would then rest on a faulty list.
    ASSERT_EQ(independent.size(), 185u) << "a name listed twice";
    EXPECT_EQ(namesOf(class10CommandNumbers()), independent);
    // The set comparison above cannot see a number listed twice, but this count can. Together with
    // the sorted order it means the numbers rise strictly.
    EXPECT_EQ(class10CommandNumbers().size(), 185u);
    EXPECT_TRUE(std::is_sorted(class10CommandNumbers().begin(), class10CommandNumbers().end()));
    EXPECT_EQ(namesOf(class10StubNumbers()), std::set<std::string>(std::begin(kStubClasses), std::end(kStubClasses)));
    EXPECT_TRUE(class10CommandsWithoutClass().empty()) << "every listed command has a class";
    // No class-0x10 name is registered beyond the list.
    for (uint32_t command = 0; command <= 0xFF; ++command) {
        for (uint32_t sub = 0; sub <= 0xFF; ++sub) {
            const uint32_t number = 0x100000 | command << 8 | sub;
            if (CBaseFrameFactory::isRegistered(hostCommandName(number))) {
                EXPECT_TRUE(isClass10Command(number)) << hostCommandName(number);
            }
        }
    }
}

// Adds nothing to the fixture; the new name groups the two frame tests below under their own
// suite.
class OGRegistrationFrames : public ogtest::OGCommandTest {};

// Sends real frames rather than asking the factory, so it covers the whole way from a received
// stub command to its silence.
TEST_F(OGRegistrationFrames, StubsAnswerNothingEvenWhenAskedAndChangeNothing) {
    COutputGroup* g = addGroup(0);
    // The brightness is read before the first frame, as a sample of group state that has to be the
    // same at the end.
    const uint32_t bright = g->colour().getBright();
    for (uint32_t number : class10StubNumbers()) {
        SCOPED_TRACE(hostCommandName(number));
        // Splits the number back into the two parts a frame carries: 0x103009 becomes main type
        // 0x1030 and sub-command 0x09.
        const uint16_t mainType = static_cast<uint16_t>(0x1000 | ((number >> 8) & 0xFF));
        EXPECT_TRUE(send(mainType, static_cast<uint8_t>(number & 0xFF), {0, 0x10, 0x27, 1, 2, 3}, 0x04).empty());
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(g->colour().getBright(), bright);
}

// The name comes from the two bytes of the main type and the one of the sub-command: 0x100a with
// 0x00 gives 100a00. The second half sends codes that lead to no class.
TEST_F(OGRegistrationFrames, AFrameIsNamedByItsThreeHeaderBytesAndAnUnlistedCodeIsDropped) {
    for (const auto& [mainType, sub, name] : {std::tuple{uint16_t{0x1002}, uint8_t{0x00}, "CHostToArmFrame100200"},
                                              std::tuple{uint16_t{0x100a}, uint8_t{0x00}, "CHostToArmFrame100a00"},
                                              std::tuple{uint16_t{0x1007}, uint8_t{0x03}, "CHostToArmFrame100703"}}) {
        const std::vector<uint8_t> bytes = testsupport::buildCommandFrame(mainType, sub, {0}, 0);
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        // The byte vector lives until the end of the loop body, so it outlasts the use of the
        // wrapper below.
        wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
        wrapper->channelType = FrameChannelType_HTA_LAN;
        EXPECT_EQ(CBaseFrameFactory::getFrameClassName(wrapper), name);
        EXPECT_TRUE(CBaseFrameFactory::isRegistered(name));
    }
    // The payloads address group 0, so it has to exist; otherwise the silence could come from a
    // missing group instead of a missing class.
    addGroup(0);
    EXPECT_TRUE(send(0x1018, 0x00, {0, 1}, 0x04).empty());
    // Command 0x1050 does have a class for sub-command 0, so this shows that an unknown
    // sub-command does not fall back to it.
    EXPECT_TRUE(send(0x1050, 0x01, {0, 1, 0}, 0x04).empty()) << "0x1050 has no sub-command 1";
    EXPECT_TRUE(lines().empty());
}
