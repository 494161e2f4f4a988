// The built-in device check against described machines: which ALSA device
// names belong to the computer's own microphone and speakers, per direction,
// asked of the sound server or judged from the card; and the system's texts
// it reads: the card list, the PCM list, the HDA codec's pins.
#include "platform/BuiltinAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kv
{
namespace
{
using builtinaudio::Card;

class BuiltinAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No test asks the machine's own sound server.
        builtinaudio::setServerQuery ([] (const juce::StringArray&)
                                      { return std::optional<juce::String>(); });
    }
    void TearDown() override
    {
        builtinaudio::setCardLister ({});
        builtinaudio::setServerQuery ({});
    }

    void machine (std::vector<Card> cards)
    {
        builtinaudio::setCardLister ([cards] { return cards; });
    }
};

const Card onBoard{0, "PCH", "HDA-Intel", "HDA Intel PCH", true, true};
const Card onBoardHdmi{1, "HDMI", "HDA-Intel", "HDA Intel HDMI", false, true};
const Card usb{2, "CODEC", "USB-Audio", "USB Audio CODEC", true, true};

//==============================================================================
// Recorded descriptions of four machines: /proc/asound/cards, /proc/asound/pcm,
// the HDA codecs' /proc/asound/cardN/codec#M (shortened to their pin nodes), and
// the sound server's answers to `pactl get-default-sink`, `pactl get-default-source`
// and `pactl --format=json list sinks` / `list sources` (PipeWire's server, as
// Debian 12's desktop runs it).

// A desktop computer: the main board's HDA codec with only jacks; the speakers
// on the line output, a microphone in the rear jack.
const char* const desktopCards = R"~( 0 [PCH            ]: HDA-Intel - HDA Intel PCH
                      HDA Intel PCH at 0xf7f10000 irq 32
)~";
const char* const desktopPcm = R"~(00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1
00-01: ALC892 Digital : ALC892 Digital : playback 1
00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1
)~";
const char* const desktopCodec = R"~(Codec: Realtek ALC892
Address: 0
AFG Function Id: 0x1 (unsol 1)
Vendor Id: 0x10ec0892
Subsystem Id: 0x10438445
Revision Id: 0x100302
No Modem Function Group found
Default PCM:
    rates [0x5f0]: 32000 44100 48000 88200 96000 192000
    bits [0xe]: 16 20 24
    formats [0x1]: PCM
Node 0x14 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Control: name="Line Out Front Playback Switch", index=0, device=0
  Pincap 0x0001003e: IN OUT HP EAPD Detect Trigger
  Pin Default 0x01014010: [Jack] Line Out at Ext Rear
    Conn = 1/8, Color = Green
    DefAssociation = 0x1, Sequence = 0x0
  Pin-ctls: 0x40: OUT
Node 0x15 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Pin Default 0x411111f0: [N/A] Speaker at Ext Rear
    Conn = 1/8, Color = Black
Node 0x18 [Pin Complex] wcaps 0x40058f: Stereo Amp-In Amp-Out
  Control: name="Rear Mic Boost Volume", index=0, device=0
  Pin Default 0x01a19030: [Jack] Mic at Ext Rear
    Conn = 1/8, Color = Pink
Node 0x19 [Pin Complex] wcaps 0x40058f: Stereo Amp-In Amp-Out
  Pin Default 0x02a19040: [Jack] Mic at Ext Front
    Conn = 1/8, Color = Pink
Node 0x1b [Pin Complex] wcaps 0x40058f: Stereo Amp-In Amp-Out
  Control: name="Front Headphone Playback Switch", index=0, device=0
  Pin Default 0x02214020: [Jack] HP Out at Ext Front
    Conn = 1/8, Color = Green
Node 0x1e [Pin Complex] wcaps 0x400781: Stereo Digital
  Pin Default 0x411111f0: [N/A] Speaker at Ext Rear
    Conn = 1/8, Color = Black
)~";
const char* const desktopSinks =
    R"~([{"index":47,"state":"RUNNING","name":"alsa_output.pci-0000_00_1f.3.analog-stereo",
"description":"Built-in Audio Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"channel_map":"front-left,front-right","owner_module":4294967295,"mute":false,
"volume":{"front-left":{"value":42597,"value_percent":"65%","db":"-11.23 dB"},"front-right":{"value":42597,"value_percent":"65%","db":"-11.23 dB"}},
"balance":0.000000,"base_volume":{"value":65536,"value_percent":"100%","db":"0.00 dB"},
"monitor_source":"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor","latency":{"actual":0.000000,"configured":0.000000},
"flags":["HARDWARE","HW_MUTE_CTRL","HW_VOLUME_CTRL","DECIBEL_VOLUME","LATENCY"],
"properties":{"alsa.card":"0","alsa.card_name":"HDA Intel PCH","alsa.driver_name":"snd_hda_intel","alsa.id":"ALC892 Analog",
"alsa.long_card_name":"HDA Intel PCH at 0xf7f10000 irq 32","alsa.name":"ALC892 Analog","api.alsa.path":"front:0",
"device.api":"alsa","device.bus":"pci","device.bus_path":"pci-0000:00:1f.3","device.class":"sound",
"device.description":"Built-in Audio","device.form_factor":"internal","device.icon_name":"audio-card-analog-pci",
"device.profile.name":"analog-stereo","device.profile.description":"Analog Stereo","media.class":"Audio/Sink",
"node.name":"alsa_output.pci-0000_00_1f.3.analog-stereo","object.serial":"47"},
"ports":[{"name":"analog-output-lineout","description":"Line Out","type":"Line","priority":9000,"availability_group":"Legacy 3","availability":"available"},
{"name":"analog-output-headphones","description":"Headphones","type":"Headphones","priority":9900,"availability_group":"Legacy 2","availability":"not available"}],
"active_port":"analog-output-lineout","formats":["pcm"]}]
)~";
const char* const desktopSources =
    R"~([{"index":48,"state":"SUSPENDED","name":"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor",
"description":"Monitor of Built-in Audio Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"channel_map":"front-left,front-right","owner_module":4294967295,"mute":false,
"monitor_source":"alsa_output.pci-0000_00_1f.3.analog-stereo","latency":{"actual":0.000000,"configured":0.000000},
"flags":["HARDWARE","DECIBEL_VOLUME","LATENCY"],
"properties":{"alsa.card":"0","device.bus":"pci","device.class":"monitor","device.description":"Built-in Audio",
"device.form_factor":"internal","device.profile.name":"analog-stereo","media.class":"Audio/Sink"},
"ports":[],"active_port":null,"formats":["pcm"]},
{"index":49,"state":"SUSPENDED","name":"alsa_input.pci-0000_00_1f.3.analog-stereo",
"description":"Built-in Audio Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"channel_map":"front-left,front-right","owner_module":4294967295,"mute":false,
"monitor_source":"","latency":{"actual":0.000000,"configured":0.000000},
"flags":["HARDWARE","HW_MUTE_CTRL","HW_VOLUME_CTRL","DECIBEL_VOLUME","LATENCY"],
"properties":{"alsa.card":"0","alsa.card_name":"HDA Intel PCH","alsa.driver_name":"snd_hda_intel","alsa.id":"ALC892 Analog",
"alsa.name":"ALC892 Analog","api.alsa.path":"front:0","device.api":"alsa","device.bus":"pci","device.bus_path":"pci-0000:00:1f.3",
"device.class":"sound","device.description":"Built-in Audio","device.form_factor":"internal",
"device.profile.name":"analog-stereo","media.class":"Audio/Source","node.name":"alsa_input.pci-0000_00_1f.3.analog-stereo"},
"ports":[{"name":"analog-input-front-mic","description":"Front Microphone","type":"Mic","priority":8500,"availability_group":"Legacy 1","availability":"not available"},
{"name":"analog-input-rear-mic","description":"Rear Microphone","type":"Mic","priority":8200,"availability_group":"Legacy 2","availability":"available"},
{"name":"analog-input-linein","description":"Line In","type":"Line","priority":8100,"availability_group":"Legacy 3","availability":"not available"}],
"active_port":"analog-input-rear-mic","formats":["pcm"]}]
)~";

// A laptop whose sound runs through Intel's audio DSP (SOF): the codec drives
// the built-in speakers and the headset jack, the built-in microphones are a
// digital array on the DSP, the codec's HDMI outputs.
const char* const laptopCards = R"~( 0 [sofhdadsp      ]: sof-hda-dsp - sof-hda-dsp
                      LENOVO-20XWCTO1WW-ThinkPadX1Carbon9th
)~";
const char* const laptopPcm = R"~(00-00: HDA Analog (*) :  : playback 1 : capture 1
00-01: HDA Digital (*) :  : playback 1 : capture 1
00-03: HDMI1 (*) :  : playback 1
00-04: HDMI2 (*) :  : playback 1
00-05: HDMI3 (*) :  : playback 1
00-06: DMIC Raw (*) :  : capture 1
00-07: DMIC16kHz (*) :  : capture 1
00-31: Deepbuffer HDA Analog (*) :  : playback 1
)~";
const char* const laptopCodec = R"~(Codec: Realtek ALC287
Address: 0
AFG Function Id: 0x1 (unsol 1)
Vendor Id: 0x10ec0287
Subsystem Id: 0x17aa22fa
Revision Id: 0x100002
No Modem Function Group found
Node 0x12 [Pin Complex] wcaps 0x40040b: Stereo Amp-In
  Pincap 0x00000020: IN
  Pin Default 0x40000000: [N/A] Line Out at Ext N/A
    Conn = Unknown, Color = Unknown
Node 0x14 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Pin Default 0x411111f0: [N/A] Speaker at Ext Rear
    Conn = 1/8, Color = Black
Node 0x17 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Control: name="Speaker Playback Switch", index=0, device=0
  Pincap 0x00010014: OUT EAPD Detect
  Pin Default 0x90170110: [Fixed] Speaker at Int N/A
    Conn = Analog, Color = Unknown
    DefAssociation = 0x1, Sequence = 0x0
    Misc = NO_PRESENCE
Node 0x19 [Pin Complex] wcaps 0x40058b: Stereo Amp-In
  Control: name="Headset Mic Boost Volume", index=0, device=0
  Pin Default 0x03a11030: [Jack] Mic at Ext Left
    Conn = 1/8, Color = Black
Node 0x21 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Control: name="Headphone Playback Switch", index=0, device=0
  Pin Default 0x03211020: [Jack] HP Out at Ext Left
    Conn = 1/8, Color = Black
)~";
const char* const laptopHdmiCodec = R"~(Codec: Intel Tigerlake HDMI
Address: 2
AFG Function Id: 0x1 (unsol 0)
Vendor Id: 0x80862812
Node 0x04 [Pin Complex] wcaps 0x40778d: 8-Channels Digital Amp-Out CP
  Pin Default 0x18560010: [Jack] Digital Out at Int HDMI
    Conn = Digital, Color = Unknown
Node 0x06 [Pin Complex] wcaps 0x40778d: 8-Channels Digital Amp-Out CP
  Pin Default 0x18560010: [Jack] Digital Out at Int HDMI
    Conn = Digital, Color = Unknown
)~";
juce::String laptopSinks (const char* activePort)
{
    return juce::String (R"~([{"index":52,"state":"RUNNING",
"name":"alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp__sink",
"description":"Tiger Lake-LP Smart Sound Technology Audio Controller Speaker + Headphones","driver":"PipeWire",
"sample_specification":"s24-32le 2ch 48000Hz","channel_map":"front-left,front-right","owner_module":4294967295,"mute":false,
"monitor_source":"alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp__sink.monitor",
"flags":["HARDWARE","HW_MUTE_CTRL","HW_VOLUME_CTRL","DECIBEL_VOLUME","LATENCY"],
"properties":{"alsa.card":"0","alsa.card_name":"sof-hda-dsp","alsa.driver_name":"snd_soc_skl_hda_dsp","alsa.id":"HDA Analog (*)",
"alsa.name":"","api.alsa.path":"hw:sofhdadsp","device.api":"alsa","device.bus":"pci","device.bus_path":"pci-0000:00:1f.3-platform-skl_hda_dsp_generic",
"device.class":"sound","device.description":"Tiger Lake-LP Smart Sound Technology Audio Controller","device.form_factor":"internal",
"device.profile.name":"HiFi: hw:sofhdadsp: sink","media.class":"Audio/Sink"},
"ports":[{"name":"[Out] Speaker","description":"Speaker","type":"Speaker","priority":100,"availability_group":"","availability":"unknown"},
{"name":"[Out] Headphones","description":"Headphones","type":"Headphones","priority":200,"availability_group":"Headphones","availability":"not available"}],
"active_port":")~") +
           activePort + R"~(","formats":["pcm"]},
{"index":53,"state":"SUSPENDED","name":"alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp_3__sink",
"description":"Tiger Lake-LP Smart Sound Technology Audio Controller HDMI / DisplayPort 1 Output","driver":"PipeWire",
"properties":{"alsa.card":"0","alsa.id":"HDMI1 (*)","device.bus":"pci","device.class":"sound","device.form_factor":"internal",
"device.profile.name":"HiFi: hw:sofhdadsp,3: sink","media.class":"Audio/Sink"},
"ports":[{"name":"[Out] HDMI1","description":"HDMI / DisplayPort 1 Output","type":"HDMI","priority":500,"availability_group":"HDMI/DP,pcm=3","availability":"not available"}],
"active_port":"[Out] HDMI1","formats":["pcm"]}]
)~";
}
const char* const laptopSources = R"~([{"index":54,"state":"SUSPENDED",
"name":"alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp_6__source",
"description":"Tiger Lake-LP Smart Sound Technology Audio Controller Digital Microphone","driver":"PipeWire",
"sample_specification":"s32le 4ch 48000Hz","channel_map":"front-left,front-right,rear-left,rear-right","mute":false,
"properties":{"alsa.card":"0","alsa.card_name":"sof-hda-dsp","alsa.id":"DMIC Raw (*)","api.alsa.path":"hw:sofhdadsp,6",
"device.api":"alsa","device.bus":"pci","device.class":"sound","device.form_factor":"internal",
"device.profile.name":"HiFi: hw:sofhdadsp,6: source","media.class":"Audio/Source"},
"ports":[{"name":"[In] Mic1","description":"Digital Microphone","type":"Mic","priority":100,"availability_group":"","availability":"unknown"}],
"active_port":"[In] Mic1","formats":["pcm"]},
{"index":55,"state":"SUSPENDED",
"name":"alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp__source",
"description":"Tiger Lake-LP Smart Sound Technology Audio Controller Headphones Stereo Microphone","driver":"PipeWire",
"properties":{"alsa.card":"0","alsa.id":"HDA Analog (*)","device.bus":"pci","device.class":"sound","device.form_factor":"internal",
"device.profile.name":"HiFi: hw:sofhdadsp: source","media.class":"Audio/Source"},
"ports":[{"name":"[In] Mic2","description":"Stereo Microphone","type":"Mic","priority":200,"availability_group":"Mic2","availability":"not available"}],
"active_port":"[In] Mic2","formats":["pcm"]}]
)~";

// A desktop that plays and records through a USB interface; the main board's
// HDA codec is card 0.
const char* const usbCards = R"~( 0 [PCH            ]: HDA-Intel - HDA Intel PCH
                      HDA Intel PCH at 0xf7f10000 irq 32
 1 [USB            ]: USB-Audio - Scarlett 2i2 USB
                      Focusrite Scarlett 2i2 USB at usb-0000:00:14.0-2, high speed
)~";
const char* const usbPcm = R"~(00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1
00-01: ALC892 Digital : ALC892 Digital : playback 1
01-00: USB Audio : USB Audio : playback 1 : capture 1
)~";
const char* const usbSinks =
    R"~([{"index":61,"state":"RUNNING","name":"alsa_output.usb-Focusrite_Scarlett_2i2_USB_Y8C5QXU0A0C4FB-00.analog-stereo",
"description":"Scarlett 2i2 USB Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"channel_map":"front-left,front-right","mute":false,
"properties":{"alsa.card":"1","alsa.card_name":"Scarlett 2i2 USB","alsa.driver_name":"snd_usb_audio","alsa.id":"USB Audio",
"alsa.name":"USB Audio","api.alsa.path":"front:1","device.api":"alsa","device.bus":"usb","device.bus_path":"pci-0000:00:14.0-usb-0:2:1.0",
"device.class":"sound","device.description":"Scarlett 2i2 USB","device.profile.name":"analog-stereo","device.vendor.id":"0x1235",
"device.product.id":"0x8210","media.class":"Audio/Sink"},
"ports":[{"name":"analog-output","description":"Analog Output","type":"Analog","priority":9900,"availability_group":"","availability":"unknown"}],
"active_port":"analog-output","formats":["pcm"]},
{"index":47,"state":"SUSPENDED","name":"alsa_output.pci-0000_00_1f.3.analog-stereo","description":"Built-in Audio Analog Stereo",
"properties":{"alsa.card":"0","device.bus":"pci","device.class":"sound","device.form_factor":"internal","media.class":"Audio/Sink"},
"ports":[{"name":"analog-output-lineout","description":"Line Out","type":"Line","priority":9000,"availability_group":"Legacy 3","availability":"available"}],
"active_port":"analog-output-lineout","formats":["pcm"]}]
)~";
const char* const usbSources =
    R"~([{"index":62,"state":"SUSPENDED","name":"alsa_input.usb-Focusrite_Scarlett_2i2_USB_Y8C5QXU0A0C4FB-00.analog-stereo",
"description":"Scarlett 2i2 USB Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"properties":{"alsa.card":"1","alsa.card_name":"Scarlett 2i2 USB","alsa.driver_name":"snd_usb_audio","alsa.id":"USB Audio",
"device.api":"alsa","device.bus":"usb","device.class":"sound","device.description":"Scarlett 2i2 USB","media.class":"Audio/Source"},
"ports":[{"name":"analog-input","description":"Analog Input","type":"Analog","priority":10000,"availability_group":"","availability":"unknown"}],
"active_port":"analog-input","formats":["pcm"]}]
)~";

// A laptop with its own HDA codec (speakers and a microphone built in) that
// plays through an HDMI display.
const char* const hdmiCards = R"~( 0 [PCH            ]: HDA-Intel - HDA Intel PCH
                      HDA Intel PCH at 0x6001110000 irq 146
)~";
const char* const hdmiPcm = R"~(00-00: ALC257 Analog : ALC257 Analog : playback 1 : capture 1
00-03: HDMI 0 : HDMI 0 : playback 1
00-07: HDMI 1 : HDMI 1 : playback 1
00-08: HDMI 2 : HDMI 2 : playback 1
)~";
const char* const hdmiCodec = R"~(Codec: Realtek ALC257
Address: 0
AFG Function Id: 0x1 (unsol 1)
Vendor Id: 0x10ec0257
Node 0x12 [Pin Complex] wcaps 0x40040b: Stereo Amp-In
  Control: name="Internal Mic Boost Volume", index=0, device=0
  Pin Default 0x90a60120: [Fixed] Mic at Int N/A
    Conn = Digital, Color = Unknown
Node 0x14 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Control: name="Speaker Playback Switch", index=0, device=0
  Pin Default 0x90170110: [Fixed] Speaker at Int N/A
    Conn = Analog, Color = Unknown
Node 0x19 [Pin Complex] wcaps 0x40058f: Stereo Amp-In Amp-Out
  Pin Default 0x04a11030: [Jack] Mic at Ext Right
    Conn = 1/8, Color = Black
Node 0x21 [Pin Complex] wcaps 0x40058d: Stereo Amp-Out
  Pin Default 0x04211020: [Jack] HP Out at Ext Right
    Conn = 1/8, Color = Black
)~";
const char* const hdmiHdmiCodec = R"~(Codec: Intel Kabylake HDMI
Address: 2
Vendor Id: 0x8086280b
Node 0x05 [Pin Complex] wcaps 0x40778d: 8-Channels Digital Amp-Out CP
  Pin Default 0x18560010: [Jack] Digital Out at Int HDMI
    Conn = Digital, Color = Unknown
)~";
const char* const hdmiSinks =
    R"~([{"index":58,"state":"RUNNING","name":"alsa_output.pci-0000_00_1f.3.hdmi-stereo",
"description":"Built-in Audio Digital Stereo (HDMI)","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"properties":{"alsa.card":"0","alsa.card_name":"HDA Intel PCH","alsa.driver_name":"snd_hda_intel","alsa.id":"HDMI 0","alsa.name":"HDMI 0",
"api.alsa.path":"hdmi:0","device.api":"alsa","device.bus":"pci","device.class":"sound","device.description":"Built-in Audio",
"device.form_factor":"internal","device.profile.name":"hdmi-stereo","media.class":"Audio/Sink"},
"ports":[{"name":"hdmi-output-0","description":"HDMI / DisplayPort","type":"HDMI","priority":5900,"availability_group":"Legacy 4","availability":"available"}],
"active_port":"hdmi-output-0","formats":["pcm"]}]
)~";
const char* const hdmiSources =
    R"~([{"index":59,"state":"SUSPENDED","name":"alsa_input.pci-0000_00_1f.3.analog-stereo",
"description":"Built-in Audio Analog Stereo","driver":"PipeWire","sample_specification":"s32le 2ch 48000Hz",
"properties":{"alsa.card":"0","alsa.card_name":"HDA Intel PCH","alsa.id":"ALC257 Analog","alsa.name":"ALC257 Analog",
"api.alsa.path":"front:0","device.api":"alsa","device.bus":"pci","device.class":"sound","device.form_factor":"internal",
"device.profile.name":"analog-stereo","media.class":"Audio/Source"},
"ports":[{"name":"analog-input-internal-mic","description":"Internal Microphone","type":"Mic","priority":8900,"availability_group":"Legacy 1","availability":"unknown"},
{"name":"analog-input-mic","description":"Microphone","type":"Mic","priority":8700,"availability_group":"Legacy 2","availability":"not available"}],
"active_port":"analog-input-internal-mic","formats":["pcm"]}]
)~";

struct Machine
{
    const char* what;
    const char* cardList;
    const char* pcmList;
    std::map<int, juce::StringArray> codecs;
    juce::String defaultSink, defaultSource, sinks, sources; // empty defaultSink: no sound server
};

std::vector<Machine> machines()
{
    return {
        {"desktop with an HDA card",
         desktopCards,
         desktopPcm,
         {{0, {desktopCodec}}},
         "alsa_output.pci-0000_00_1f.3.analog-stereo",
         "alsa_input.pci-0000_00_1f.3.analog-stereo",
         desktopSinks,
         desktopSources},
        {"laptop with SOF",
         laptopCards,
         laptopPcm,
         {{0, {laptopCodec, laptopHdmiCodec}}},
         "alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp__sink",
         "alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp_6__source",
         laptopSinks ("[Out] Speaker"),
         laptopSources},
        {"laptop with SOF, headphones in",
         laptopCards,
         laptopPcm,
         {{0, {laptopCodec, laptopHdmiCodec}}},
         "alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp__sink",
         "alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__hw_sofhdadsp_6__source",
         laptopSinks ("[Out] Headphones"),
         laptopSources},
        {"USB interface",
         usbCards,
         usbPcm,
         {{0, {desktopCodec}}},
         "alsa_output.usb-Focusrite_Scarlett_2i2_USB_Y8C5QXU0A0C4FB-00.analog-stereo",
         "alsa_input.usb-Focusrite_Scarlett_2i2_USB_Y8C5QXU0A0C4FB-00.analog-stereo",
         usbSinks,
         usbSources},
        {"HDMI output",
         hdmiCards,
         hdmiPcm,
         {{0, {hdmiCodec, hdmiHdmiCodec}}},
         "alsa_output.pci-0000_00_1f.3.hdmi-stereo",
         "alsa_input.pci-0000_00_1f.3.analog-stereo",
         hdmiSinks,
         hdmiSources},
    };
}

// Describes the machine to the check: its cards, and its sound server's answers
// (none when `withServer` is false, as where no server runs or pactl is missing).
void describe (const Machine& m, bool withServer)
{
    const auto cards = builtinaudio::describeCards (m.cardList, m.pcmList, m.codecs);
    builtinaudio::setCardLister ([cards] { return cards; });
    builtinaudio::setServerQuery (
        [m, withServer] (const juce::StringArray& args) -> std::optional<juce::String>
        {
            if (!withServer)
                return std::nullopt;
            if (args == juce::StringArray{"get-default-sink"})
                return m.defaultSink + "\n";
            if (args == juce::StringArray{"get-default-source"})
                return m.defaultSource + "\n";
            if (args == juce::StringArray{"--format=json", "list", "sinks"})
                return m.sinks;
            if (args == juce::StringArray{"--format=json", "list", "sources"})
                return m.sources;
            return std::nullopt;
        });
}

const juce::String serverDefault = "Default ALSA Output (currently PipeWire Media Server)";
} // namespace

TEST_F (BuiltinAudio, TheSoundServersDefaultDevicesOnRecordedMachines)
{
    // Whether the input starts muted: the computer's own microphone and speakers, both in use.
    struct Case
    {
        const char* machine;
        bool input, output, muted;
    };
    const Case cases[] = {
        {"desktop with an HDA card", false, false, false},
        {"laptop with SOF", true, true, true},
        {"laptop with SOF, headphones in", true, false, false},
        {"USB interface", false, false, false},
        {"HDMI output", true, false, false},
    };
    const auto all = machines();
    for (const auto& c : cases)
    {
        const auto m = std::find_if (all.begin(), all.end(),
                                     [&] (const Machine& x) { return juce::String (x.what) == c.machine; });
        ASSERT_NE (m, all.end());
        SCOPED_TRACE (c.machine);
        describe (*m, true);
        for (const auto& name :
             {serverDefault, juce::String ("PipeWire Sound Server"), juce::String ("Pulseaudio input")})
        {
            SCOPED_TRACE (name);
            const bool in = builtinaudio::isBuiltIn (name, true), out = builtinaudio::isBuiltIn (name, false);
            EXPECT_EQ (in, c.input);
            EXPECT_EQ (out, c.output);
            EXPECT_EQ (in && out, c.muted);
        }
    }
}

TEST_F (BuiltinAudio, CardsOpenedDirectlyOnRecordedMachines)
{
    struct Case
    {
        const char* machine;
        const char* device;
        bool input, expected;
    };
    const Case cases[] = {
        // The desktop's codec has only jacks: no speaker or microphone of its own.
        {"desktop with an HDA card", "HDA Intel PCH, ALC892 Analog; Front output / input", false, false},
        {"desktop with an HDA card", "HDA Intel PCH, ALC892 Analog; Front output / input", true, false},
        {"desktop with an HDA card",
         "HDA Intel PCH, ALC892 Analog; Direct hardware device without any conversions", false, false},
        // The SOF laptop: speakers on the codec's analogue output, microphones on the DSP.
        {"laptop with SOF", "sof-hda-dsp, HDA Analog (*); Direct hardware device without any conversions",
         false, true},
        {"laptop with SOF", "sof-hda-dsp, HDA Analog (*); Direct hardware device without any conversions",
         true, false},
        {"laptop with SOF", "sof-hda-dsp, DMIC Raw (*); Direct hardware device without any conversions", true,
         true},
        {"laptop with SOF", "sof-hda-dsp, DMIC16kHz (*)", true, true},
        {"laptop with SOF", "sof-hda-dsp, HDMI1 (*); Direct hardware device without any conversions", false,
         false},
        {"laptop with SOF", "sof-hda-dsp, DMIC Raw (*); Direct hardware device without any conversions",
         false, false},
        // The USB interface is no part of the computer; the on-board codec still has only jacks.
        {"USB interface", "Scarlett 2i2 USB, USB Audio; Direct hardware device without any conversions", true,
         false},
        {"USB interface", "Scarlett 2i2 USB, USB Audio; Front output / input", false, false},
        {"USB interface", "HDA Intel PCH, ALC892 Analog; Front output / input", false, false},
        // The laptop's own codec: speakers and microphone built in; its HDMI outputs are not speakers.
        {"HDMI output", "HDA Intel PCH, HDMI 0; HDMI Audio Output", false, false},
        {"HDMI output", "HDA Intel PCH, HDMI 0", false, false},
        {"HDMI output", "HDA Intel PCH, ALC257 Analog; Front output / input", false, true},
        {"HDMI output", "HDA Intel PCH, ALC257 Analog; Front output / input", true, true},
        {"HDMI output", "HDA Intel PCH, ALC257 Analog; IEC958 (S/PDIF) Digital Audio Output", false, false},
        {"HDMI output", "system", false, false}, // JACK's device
    };
    const auto all = machines();
    for (const auto& c : cases)
    {
        const auto m = std::find_if (all.begin(), all.end(),
                                     [&] (const Machine& x) { return juce::String (x.what) == c.machine; });
        ASSERT_NE (m, all.end());
        describe (*m, true);
        EXPECT_EQ (builtinaudio::isBuiltIn (c.device, c.input), c.expected)
            << c.machine << ": " << c.device << (c.input ? " in" : " out");
    }
}

TEST_F (BuiltinAudio, WithoutASoundServerTheDefaultDeviceIsTheDefaultCard)
{
    // No server (or no pactl): ALSA's default device is card 0's first device.
    struct Case
    {
        const char* machine;
        bool input, output;
    };
    const Case cases[] = {
        {"desktop with an HDA card", false, false},
        {"laptop with SOF", false, true}, // device 0 is the analogue one; the microphones are on 6 and 7
        {"USB interface", false, false},
        {"HDMI output", true, true},
    };
    const auto all = machines();
    for (const auto& c : cases)
    {
        const auto m = std::find_if (all.begin(), all.end(),
                                     [&] (const Machine& x) { return juce::String (x.what) == c.machine; });
        ASSERT_NE (m, all.end());
        SCOPED_TRACE (c.machine);
        describe (*m, false);
        for (const char* name : {"Default ALSA Output", "Default ALSA Input",
                                 "Default ALSA Output (currently PipeWire Media Server)"})
        {
            EXPECT_EQ (builtinaudio::isBuiltIn (name, true), c.input) << name;
            EXPECT_EQ (builtinaudio::isBuiltIn (name, false), c.output) << name;
        }
    }
    builtinaudio::setCardLister ([] { return std::vector<Card>(); });
    EXPECT_FALSE (builtinaudio::isBuiltIn ("Default ALSA Output", false));
}

TEST_F (BuiltinAudio, ServerListsThatSayNothingUsable)
{
    const juce::String sink = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    EXPECT_FALSE (builtinaudio::serverDeviceIsBuiltIn ("", sink, false).has_value());
    EXPECT_FALSE (builtinaudio::serverDeviceIsBuiltIn ("Connection failure: Connection refused", sink, false)
                      .has_value());
    EXPECT_FALSE (builtinaudio::serverDeviceIsBuiltIn ("[]", sink, false).has_value());
    EXPECT_FALSE (builtinaudio::serverDeviceIsBuiltIn (desktopSinks, "another", false).has_value());
    // The monitor of an output is no microphone.
    EXPECT_EQ (builtinaudio::serverDeviceIsBuiltIn (desktopSources, sink + ".monitor", true),
               std::optional<bool> (false));
    // A built-in card in a profile without ports: its kind alone.
    const char* proAudio =
        R"~([{"name":"alsa_output.pci-0000_00_1f.3.pro-output-0","properties":{"device.bus":"pci",
"device.form_factor":"internal","device.profile.name":"pro-audio","alsa.id":"ALC257 Analog"},"ports":[],"active_port":null},
{"name":"alsa_output.pci-0000_00_1f.3.pro-output-3","properties":{"device.bus":"pci","device.form_factor":"internal",
"device.profile.name":"pro-audio","alsa.id":"HDMI 0"},"ports":[],"active_port":null}])~";
    EXPECT_EQ (
        builtinaudio::serverDeviceIsBuiltIn (proAudio, "alsa_output.pci-0000_00_1f.3.pro-output-0", false),
        std::optional<bool> (true));
    EXPECT_EQ (
        builtinaudio::serverDeviceIsBuiltIn (proAudio, "alsa_output.pci-0000_00_1f.3.pro-output-3", false),
        std::optional<bool> (false));

    // A server that doesn't answer the list: the default card decides.
    const auto all = machines();
    describe (all[0], true);
    builtinaudio::setServerQuery (
        [] (const juce::StringArray& args) -> std::optional<juce::String>
        { return args[0] == "get-default-sink" ? std::optional<juce::String> ("x") : std::nullopt; });
    EXPECT_FALSE (builtinaudio::isBuiltIn (serverDefault, false));
}

TEST_F (BuiltinAudio, CardsWithoutDevicesOrCodecAnswerByDriverAndDirection)
{
    machine ({onBoard, onBoardHdmi, usb});
    struct Case
    {
        const char* device;
        bool input;
        bool expected;
    };
    const Case cases[] = {
        {"HDA Intel PCH, ALC892 Analog", true, true},
        {"HDA Intel PCH, ALC892 Analog", false, true},
        {"HDA Intel PCH; Front output / input", true, true},
        {"HDA Intel PCH", true, true},
        {"HDA Intel HDMI, HDMI 0", false, false}, // an HDMI output is no speaker
        {"HDA Intel HDMI, HDMI 0", true, false},  // no capture streams
        {"USB Audio CODEC, USB Audio", true, false},
        {"USB Audio CODEC, USB Audio", false, false},
        {"system", true, false}, // JACK's device
        {"Unknown card, PCM", false, false},
        {"", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (builtinaudio::isBuiltIn (c.device, c.input), c.expected)
            << c.device << (c.input ? " in" : " out");
}

TEST_F (BuiltinAudio, SameNameTwiceTheFirstWithStreamsDecides)
{
    auto outputOnly = onBoard;
    outputOnly.capture = false;
    auto externalTwin = usb;
    externalTwin.name = onBoard.name;
    machine ({outputOnly, onBoard});
    EXPECT_TRUE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", true));

    machine ({outputOnly, externalTwin});
    EXPECT_FALSE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", true));

    machine ({});
    EXPECT_FALSE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", false));
}

TEST_F (BuiltinAudio, ParsesTheSystemsTexts)
{
    const auto cards = builtinaudio::parseCardList (
        " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
        "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
        " 1 [CODEC          ]: USB-Audio - USB Audio CODEC\n"
        "                      Burr-Brown from TI USB Audio CODEC at usb-0000:00:14.0-2\n");
    ASSERT_EQ (cards.size(), 2u);
    EXPECT_EQ (cards[0].index, 0);
    EXPECT_EQ (cards[0].id, "PCH");
    EXPECT_EQ (cards[0].driver, "HDA-Intel");
    EXPECT_EQ (cards[0].name, "HDA Intel PCH");
    EXPECT_EQ (cards[1].index, 1);
    EXPECT_EQ (cards[1].driver, "USB-Audio");
    EXPECT_EQ (cards[1].name, "USB Audio CODEC");
    EXPECT_TRUE (builtinaudio::parseCardList ("--- no soundcards ---\n").empty());

    const auto pcms = builtinaudio::parsePcmList (laptopPcm);
    ASSERT_EQ (pcms.size(), 8u);
    EXPECT_EQ (pcms[0].card, 0);
    EXPECT_EQ (pcms[0].device, 0);
    EXPECT_EQ (pcms[0].id, "HDA Analog (*)");
    EXPECT_EQ (pcms[0].name, "");
    EXPECT_TRUE (pcms[0].playback && pcms[0].capture);
    EXPECT_EQ (pcms[5].device, 6);
    EXPECT_EQ (pcms[5].id, "DMIC Raw (*)");
    EXPECT_TRUE (pcms[5].capture && !pcms[5].playback);
    EXPECT_EQ (pcms[7].device, 31);

    const auto laptop =
        builtinaudio::describeCards (laptopCards, laptopPcm, {{0, {laptopCodec, laptopHdmiCodec}}});
    ASSERT_EQ (laptop.size(), 1u);
    EXPECT_EQ (laptop[0].driver, "sof-hda-dsp");
    EXPECT_TRUE (laptop[0].capture && laptop[0].playback);
    EXPECT_TRUE (laptop[0].codecKnown);
    EXPECT_TRUE (laptop[0].internalSpeaker);
    EXPECT_FALSE (laptop[0].internalMic);
    const auto desktop = builtinaudio::describeCards (desktopCards, desktopPcm, {{0, {desktopCodec}}});
    ASSERT_EQ (desktop.size(), 1u);
    EXPECT_TRUE (desktop[0].codecKnown);
    EXPECT_FALSE (desktop[0].internalSpeaker) << "an unused pin (N/A) is no speaker";
    EXPECT_FALSE (desktop[0].internalMic);

    // The real machine's lists never fail, whatever they hold (a test machine has none).
    for (const auto& card : builtinaudio::readSystemCards())
        EXPECT_GE (card.index, 0);
}
} // namespace kv
