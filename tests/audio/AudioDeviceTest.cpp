/*
 * Checks that an audio device saves itself as a Device element and that loading runs inside an
 * update of the device. The NamedDevice subclass adds a Name attribute to the element its base
 * class builds, and while loading it notes whether the update depth was above zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio/BaseAudioDevice.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

/// A device that stores one attribute and notes whether it was read inside its update.
class NamedDevice final : public TBaseAudioDevice {
 public:
  using TBaseAudioDevice::TBaseAudioDevice;
  std::string name = "Card A";
  bool readInUpdate = false;

 protected:
  void DoLoadFromXML(const XMLNode& node) override {
    readInUpdate = UpdateDepth() > 0;
    name = node.GetAttribute("Name");
  }
  XMLNode DoSaveAsXML(const Ref<IXMLDocument>& document) override {
    XMLNode element = TBaseAudioDevice::DoSaveAsXML(document);
    element.SetAttribute("Name", name);
    return element;
  }
};

TEST(BaseAudioDeviceTest, WritesADeviceElementAndReadsItBackInsideItsUpdate) {
  Ref<TestInstance> instance = MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  Ref<IXMLDocument> document = CreateXMLDocument();

  XMLNode plain = Make<TBaseAudioDevice>(data)->SaveAsXML(document);
  EXPECT_EQ(plain.NodeName(), "Device");

  auto device = Make<NamedDevice>(data);
  XMLNode saved = Ref<IXMLStorage>(device.get())->SaveAsXML(document);
  EXPECT_EQ(saved.NodeName(), "Device");
  auto copy = Make<NamedDevice>(data);
  // Both devices start out as Card A, so the name is emptied first; otherwise the comparison below
  // would pass even if loading did nothing.
  copy->name.clear();
  Ref<IXMLStorage>(copy.get())->LoadFromXML(saved);
  EXPECT_EQ(copy->name, "Card A");
  EXPECT_TRUE(copy->readInUpdate);
}

}  // namespace
}  // namespace kes::test
