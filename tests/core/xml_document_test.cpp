#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "tests/support/temp_dir.h"

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_dir / name; }
    void Write(const std::string& name, const std::string& bytes) const {
        ASSERT_TRUE(WriteStringToFile(PathOf(name), bytes));
    }
    std::string Read(const std::string& name) const {
        std::string bytes;
        ReadFileToString(PathOf(name), bytes);
        return bytes;
    }

    testsupport::CTempDir m_dir{"halvern-xml"};
};

// The names of the selected elements joined by ",", each with its text.
std::string Select(const CXmlDocument& doc, const std::string& path) {
    XmlNodeList list;
    if (!doc.SelectNodes(path, list)) return "refused";
    std::string out;
    for (XmlNode n : list) {
        std::string name, text;
        XmlGetNodeName(n, name);
        XmlGetText(n, text);
        if (!out.empty()) out += ",";
        out += name + (text.empty() ? "" : "=" + text);
    }
    return out;
}

TEST(XmlPath, PositionsCountFromZeroAndTheSyntaxIsClosed) {
    CXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<Varnowen><Settings><ListenPort>1</ListenPort><ListenPort>2</ListenPort>"
                    "<NOAD1.1>3</NOAD1.1></Settings><Settings><ListenPort>9</ListenPort></Settings>"
                    "<Torrents><a>x</a><b>y</b><c>z</c></Torrents><PeerList><Peer>p1</Peer><Other/>"
                    "<Peer>p2</Peer></PeerList></Varnowen>"));
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"//Varnowen[0]/Settings[0]/ListenPort", "ListenPort=1,ListenPort=2"},
        {"//Varnowen[0]/Settings[0]/ListenPort[0]", "ListenPort=1"},
        {"//Varnowen[0]/Settings[0]/ListenPort[1]", "ListenPort=2"},
        {"//Varnowen[0]/Settings[1]/ListenPort[0]", "ListenPort=9"},
        {"//Varnowen[0]/Settings/ListenPort[0]", "ListenPort=1,ListenPort=9"},
        {"//Varnowen[0]/Settings[2]/ListenPort", ""},
        {"//Varnowen[0]/Settings[0]/NOAD1.1", "NOAD1.1=3"},
        {"//Varnowen[0]/Torrents[0]/*", "a=x,b=y,c=z"},
        {"//Varnowen[0]/Torrents[0]/*[2]", "c=z"},
        {"//Varnowen[0]/PeerList[0]/Peer", "Peer=p1,Peer=p2"},
        {"//Varnowen[0]", "Varnowen"},
        {"//Varnowen[1]", ""},
        {"//VarnowenLog[0]/*", ""},
        // Anything beyond names, "*" and plain indexes is refused, never
        // handed to the XPath engine.
        {"//Varnowen[0]/Settings[0]/", "refused"},
        {"//Varnowen[-1]", "refused"},
        {"//Varnowen[0]/Settings[last()]", "refused"},
        {"//Varnowen[0]//ListenPort", "refused"},
        {"//Varnowen[0]/Settings[0]/ListenPort | //*", "refused"},
        {"//Varnowen[0]/@Author", "refused"},
        {"//Varnowen[99999999999]", "refused"},
        {"", "refused"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(doc, c.path), c.expected) << c.path;

    XmlNode node;
    EXPECT_FALSE(doc.SelectSingleNode("//Varnowen[0]/Nothing", node));
    EXPECT_FALSE(node);
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]/Settings[0]/ListenPort", node));
    XmlNode kept = node;
    EXPECT_FALSE(doc.SelectSingleNode("//Varnowen[0]/Nothing", node));
    EXPECT_EQ(node, kept);  // a miss leaves the caller's node in place

    CXmlDocument empty;
    XmlNodeList list;
    EXPECT_FALSE(empty.SelectNodes("//Varnowen[0]", list));
}

TEST(XmlNodeHelpers, TextAndAttributeRules) {
    CXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<r a='12abc' b='True' c='1' d='true' e='  -7' f='x'>"
                    "<t>abc</t><empty/><cdata><![CDATA[x]]></cdata><mixed>lead<i/>tail</mixed>"
                    "<child><i/>x</child><comment><!--c-->x</comment></r>"));
    const XmlNode r = doc.GetRootElement();
    std::string text = "prepared";
    EXPECT_TRUE(XmlGetText(r.child("t"), text));
    EXPECT_EQ(text, "abc");
    text = "prepared";
    EXPECT_FALSE(XmlGetText(r.child("empty"), text));
    EXPECT_EQ(text, "prepared");
    for (const char* name : {"cdata", "child", "comment"}) {
        text = "prepared";
        EXPECT_FALSE(XmlGetText(r.child(name), text)) << name;
        EXPECT_EQ(text, "") << name;
    }
    EXPECT_TRUE(XmlGetText(r.child("mixed"), text));
    EXPECT_EQ(text, "lead");

    int32_t i = 42;
    EXPECT_TRUE(XmlGetAttributeInt(r, "a", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(XmlGetAttributeInt(r, "e", i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(XmlGetAttributeInt(r, "f", i));
    EXPECT_EQ(i, 0);
    i = 42;
    EXPECT_FALSE(XmlGetAttributeInt(r, "missing", i));
    EXPECT_EQ(i, 42);
    int64_t big = 0;
    ASSERT_TRUE(XmlSetAttributeInt64(r, "big", -5000000000LL));
    EXPECT_TRUE(XmlGetAttributeInt64(r, "big", big));
    EXPECT_EQ(big, -5000000000LL);

    struct BoolCase {
        const char* attr;
        bool expected;
    } bools[] = {{"b", false}, {"c", false}, {"d", true}, {"f", false}};
    for (const BoolCase& c : bools) {
        bool v = !c.expected;
        EXPECT_TRUE(XmlGetAttributeBool(r, c.attr, v));
        EXPECT_EQ(v, c.expected) << c.attr;
    }
    EXPECT_TRUE(XmlSetAttributeBool(r, "d", false));
    bool v = true;
    EXPECT_TRUE(XmlGetAttributeBool(r, "d", v));
    EXPECT_FALSE(v);
    EXPECT_FALSE(XmlSetAttribute(r, "not a name", "x"));
    EXPECT_FALSE(XmlSetAttribute(r.child("t").first_child(), "x", "y"));  // a text node

    std::string name;
    EXPECT_FALSE(XmlGetNodeName(r.child("t").first_child(), name));
}

TEST_F(XmlDocumentTest, FormattedSaveRoundTripsWithOneTagPerLine) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(
        "<?xml version='1.0' ?>\n<Varnowen Author=\"Pelladyn\">\n\t<Settings>\n\t</Settings>\n"
        "</Varnowen>"));
    XmlNode settings, element;
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]/Settings", settings));
    ASSERT_TRUE(doc.AppendTextElement(element, settings, "Language", "Deutsch <&> \"x\""));
    ASSERT_TRUE(doc.AppendIntElement(element, settings, "ListenPort", -12));
    ASSERT_TRUE(doc.AppendInt64Element(element, settings, "TotalUpload", 1LL << 40));
    ASSERT_TRUE(doc.AppendTextElement(element, settings, "Empty", ""));
    ASSERT_TRUE(doc.AppendTextElement(element, settings, "Data", "<![CDATA[a><b]]>"));
    EXPECT_FALSE(doc.AppendTextElement(element, settings, "bad name", "x"));
    CXmlDocument other;
    ASSERT_TRUE(other.LoadXml("<x/>"));
    EXPECT_FALSE(doc.AppendTextElement(element, other.GetRootElement(), "a", "b"));

    const std::string before = doc.GetXml();
    ASSERT_TRUE(doc.SaveFormatted(PathOf("s.xml")));
    EXPECT_EQ(doc.GetXml(), before);  // the held document is not changed

    const std::string file = Read("s.xml");
    EXPECT_EQ(file,
              "<?xml version=\"1.0\"?>\r\n<Varnowen Author=\"Pelladyn\">\r\n<Settings>\r\n"
              "<Language>Deutsch &lt;&amp;&gt; \"x\"</Language>\r\n<ListenPort>-12</ListenPort>\r\n"
              "<TotalUpload>1099511627776</TotalUpload>\r\n<Empty></Empty>\r\n"
              "<Data>&lt;![CDATA[a&gt;&lt;b]]&gt;</Data>\r\n</Settings>\r\n</Varnowen>");

    CXmlDocument back;
    ASSERT_TRUE(back.Load(PathOf("s.xml")));
    EXPECT_EQ(Select(back, "//Varnowen[0]/Settings[0]/*"),
              "Language=Deutsch <&> \"x\",ListenPort=-12,TotalUpload=1099511627776,Empty,"
              "Data=<![CDATA[a><b]]>");
}

TEST_F(XmlDocumentTest, BackupStandsInForADamagedFileAndIsNeverReplacedByIt) {
    const std::string good = "<r><v>1</v></r>", bak = "<r><v>0</v></r>";
    struct Case {
        const char* current;  // nullptr: no file
        const char* backup;
        XmlFileLoad load;
        const char* backupAfterSave;  // what the save leaves as the backup
    };
    const Case cases[] = {
        {good.c_str(), bak.c_str(), XmlFileLoad::Loaded, good.c_str()},
        {"<r><v>", bak.c_str(), XmlFileLoad::FromBackup, bak.c_str()},
        {"", bak.c_str(), XmlFileLoad::FromBackup, bak.c_str()},
        // Without a good backup the damaged file is the only copy: it is kept.
        {"<r><v>", nullptr, XmlFileLoad::Unreadable, "<r><v>"},
        {"<r><v>", "<r", XmlFileLoad::Unreadable, "<r><v>"},
        {nullptr, bak.c_str(), XmlFileLoad::Missing, bak.c_str()},
    };
    const std::string path = PathOf("f.xml"), backup = path + ".bak";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current ? c.current : "(none)") + " / " +
                     (c.backup ? c.backup : "(none)"));
        std::filesystem::remove(path);
        std::filesystem::remove(backup);
        if (c.current) Write("f.xml", c.current);
        if (c.backup) Write("f.xml.bak", c.backup);
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadOrBackup(path), c.load);
        if (c.load == XmlFileLoad::FromBackup) {
            EXPECT_EQ(Select(doc, "//r[0]/v"), "v=0");
        }
        CXmlDocument next;
        ASSERT_TRUE(next.LoadXml("<r><v>2</v></r>"));
        ASSERT_TRUE(next.SaveFormatted(path, true));
        EXPECT_EQ(Read("f.xml.bak"), c.backupAfterSave);
        CXmlDocument back;
        EXPECT_EQ(back.LoadOrBackup(path), XmlFileLoad::Loaded);
    }
}

TEST_F(XmlDocumentTest, FailedLoadsKeepTheHeldDocument) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<a><b>1</b></a>"));
    Write("bad.xml", "<a><b>1</b>");
    Write("two.xml", "<a/><b/>");
    Write("empty.xml", "");
    Write("enc.xml", "<?xml version='1.0' encoding='no-such-charset'?><a/>");
    EXPECT_FALSE(doc.Load(PathOf("bad.xml")));
    EXPECT_EQ(doc.GetLastLoadError(), XmlLoadError::Malformed);
    EXPECT_FALSE(doc.Load(PathOf("two.xml")));
    EXPECT_FALSE(doc.Load(PathOf("empty.xml")));
    EXPECT_FALSE(doc.Load(PathOf("enc.xml")));
    EXPECT_EQ(doc.GetLastLoadError(), XmlLoadError::BadEncoding);
    EXPECT_FALSE(doc.Load(PathOf("missing.xml")));
    EXPECT_EQ(doc.GetLastLoadError(), XmlLoadError::CannotRead);
    EXPECT_FALSE(doc.LoadXml("not xml"));
    EXPECT_EQ(Select(doc, "//a[0]/b"), "b=1");
}

TEST_F(XmlDocumentTest, DoctypeAndEntitiesAreNeverProcessed) {
    Write("secret.txt", "SECRET");
    Write("x.xml", "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e SYSTEM 'file://" +
                       PathOf("secret.txt") +
                       "'><!ENTITY l 'lol'>]><a><b>&e;</b><c>&l;&l;</c><d>&lt;&#65;</d></a>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(PathOf("x.xml")));
    std::string text;
    XmlNode b;
    ASSERT_TRUE(doc.SelectSingleNode("//a[0]/b[0]", b));
    XmlGetText(b, text);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    EXPECT_EQ(Select(doc, "//a[0]/c"), "c=&l;&l;");
    EXPECT_EQ(Select(doc, "//a[0]/d"), "d=<A");
}

TEST_F(XmlDocumentTest, DeclaredEncodingIsReadAndWrittenBack) {
    // "Grüße" in ISO-8859-1.
    Write("latin.xml",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xFC\xDF"
          "e</a>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(PathOf("latin.xml")));
    EXPECT_EQ(Select(doc, "//a[0]"), "a=Grüße");
    ASSERT_TRUE(doc.Save(PathOf("out.xml")));
    EXPECT_EQ(Read("out.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xFC\xDF"
              "e</a>");

    // windows-1251 "Привет".
    Write("cyr.xml",
          "<?xml version='1.0' encoding='windows-1251'?><a>\xCF\xF0\xE8\xE2\xE5\xF2</a>");
    ASSERT_TRUE(doc.Load(PathOf("cyr.xml")));
    EXPECT_EQ(Select(doc, "//a[0]"), "a=Привет");

    // UTF-16 with a byte-order mark is detected from the bytes.
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>w</a>";
    std::string wide = "\xFF\xFE";
    for (char c : ascii) wide += std::string{c, '\0'};
    Write("wide.xml", wide);
    ASSERT_TRUE(doc.Load(PathOf("wide.xml")));
    EXPECT_EQ(Select(doc, "//a[0]"), "a=w");
    ASSERT_TRUE(doc.Save(PathOf("wide-out.xml")));
    EXPECT_EQ(Read("wide-out.xml").substr(0, 4), std::string("\xFF\xFE<\0", 4));

    // A text is UTF-8 whatever its declaration says.
    ASSERT_TRUE(doc.LoadXml("<?xml version='1.0' encoding='ISO-8859-1'?><a>Grüße</a>"));
    EXPECT_EQ(Select(doc, "//a[0]"), "a=Grüße");
    ASSERT_TRUE(doc.LoadUtf8Xml("<a>ok\xFF</a>"));
    EXPECT_EQ(Select(doc, "//a[0]").substr(0, 4), "a=ok");
}

TEST_F(XmlDocumentTest, SaveWithoutDocumentFails) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.Save(PathOf("x.xml")));
    EXPECT_FALSE(doc.SaveFormatted(PathOf("x.xml")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("x.xml")));
}

}  // namespace
