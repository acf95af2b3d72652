// The shared settings object: creation defaults, release, the property
// documents and the unique numbers.
#include "uGeneralFunctions.h"

#include "SysUtils.h"

// Takes the number and date formats of the thread's locale and delegates to the constructor below.
TGeneralFunctions::TGeneralFunctions() : TGeneralFunctions(FormatSettingsFromLocale()) {}

TGeneralFunctions::TGeneralFunctions(const TFormatSettings& localeSettings) {
  DoDebug = std::make_unique<TDoDebug>();
  biDirectional = false;
  PickListMode = plmAnywhere;
  FormLevelPickListMode = plmAnywhere;
  CompLevelPickListMode = plmAnywhere;
  ShortDateFormat = localeSettings;
  SQLValuePair = std::make_unique<TStringList>();
  datemode = "8909mode";
  dbmflag.clear();
  pwdmaxlogintry = 0;
  pwdexpdays = 0;
  pwdalterdays = 0;
  pwdminchars = 0;
  pwdprevnos = 0;
  pwdexpdayswithin = 0;
  pwdalphanum = false;
  pwd_AES = false;
  defaultdbtimeout = 30;
  DisplayTotRows = true;
  ReConnectDB = true;
  MaxConnectNo = 9999;
  MaxLastNo = 999999999;
  LocDecimalSeparator = ".";
  LocThousandSeparator = ",";
  // DummyDate uses the locale's date separator: "01/01/1900" with '/', "01.01.1900" with '.'.
  const std::string sep(1, ShortDateFormat.DateSeparator);
  DummyDate = "01" + sep + "01" + sep + "1900";
  MaxSiteNo = 999;
  numbers.reset();
  // Only the ten ASCII digits are set; signs, separators and spaces stay unset.
  for (char c = '0'; c <= '9'; ++c) numbers.set(static_cast<unsigned char>(c));
  AppVars.reset();
  UserVars.reset();
  AutoGenData.reset();
  GlobalVarsInSqlParams.reset();
  defstrtrns = "zlrol,zlusr,zlroles,zlusers,PageIvzlusers";
  AcsZelmorManager = true;
  StrCipherKeyText = "9C4E0F17D6B35A28E1704FC9B2D86E5A";
  PwdKeySeed = "47120359862413";
}

// DoDebug is released first. Each list is cleared before release, and the loop also handles lists
// that were never created. AutoGenData is emptied through ClearAutoGenData(true), so every
// record's ParentList is cleared as well.
TGeneralFunctions::~TGeneralFunctions() {
  DoDebug.reset();
  for (auto* list : {&SQLValuePair, &srlKeyWords, &AppVars, &UserVars}) {
    if (*list) (*list)->Clear();
    list->reset();
  }
  if (AutoGenData) {
    ClearAutoGenData(true);
    AutoGenData.reset();
  }
  if (GlobalVarsInSqlParams) GlobalVarsInSqlParams->Clear();
  GlobalVarsInSqlParams.reset();
}

void TGeneralFunctions::ClearAutoGenData(bool DelModRec) {
  if (!AutoGenData) return;
  auto& list = *AutoGenData;
  // i moves on only past a kept record, because erase shifts the next record into slot i.
  for (std::size_t i = 0; i < list.size();) {
    // With DelModRec false, records whose RType is "mod" stay and all others are removed.
    if (!DelModRec && list[i]->RType == "mod") {
      ++i;
      continue;
    }
    if (list[i]->ParentList) {
      // A failure while clearing a ParentList is swallowed, so the remaining records are still
      // removed.
      try {
        list[i]->ParentList->Clear();
      } catch (...) {
      }
      list[i]->ParentList.reset();
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

namespace {

// Returns empty text for a null parent and for a missing child alike, so an unset property reads
// the same as an empty one.
std::string ChildText(const XmlNode& parent, const std::string& name) {
  if (parent.isNull()) return "";
  const XmlNode node = parent.findChild(name);
  return node.isNull() ? "" : node.text();
}

}  // namespace

std::string TGeneralFunctions::GetRegistry(std::string RegistryString) {
  return ChildText(LocalProps, RegistryString);
}

void TGeneralFunctions::SetRegistry(std::string RegistryString, std::string KeyValue) {
  // The property is stored under the lower-cased name; a name that is not a valid XML name raises
  // EXmlError.
  const std::string name = LowerCase(RegistryString);
  if (!IsValidXmlName(name)) throw EXmlError("'" + RegistryString + "' is not a valid property name");
  if (LocalProps.isNull() || ZlProps.isNull())
    throw Exception("The property document is not loaded");
  // Copy on first write: while LocalProps is still the root of the shared document, the root is
  // copied into a new document, so the shared one never changes.
  if (!sharedProps_.isNull() && ZlProps == sharedProps_ && LocalProps == ZlProps.documentElement()) {
    // A copy of the root element alone, as a document of this object's own.
    XmlDocument own = XmlDocument::parse("<root/>");
    LocalProps = own.setDocumentElement(ZlProps.documentElement());
    ZlProps = own;
  }
  // Cleared on every call, so only the first write can copy; later writes change this object's
  // document in place.
  sharedProps_ = XmlDocument();
  XmlNode node = LocalProps.findChild(name);
  if (node.isNull()) node = LocalProps.addChild(name);
  node.setText(KeyValue);
  // The whole document is saved on every call. StartPath is joined to the file name with nothing
  // in between.
  ZlProps.saveToFile(StartPath + "zlprops.xml");
}

void TGeneralFunctions::ShareProps(const XmlDocument& props) {
  ZlProps = props;
  LocalProps = props.documentElement();
  sharedProps_ = props;
}

std::string TGeneralFunctions::GetGlobalProperty(std::string propname) {
  return ChildText(GlobalProps, propname);
}

std::string TGeneralFunctions::GetNumber() {
  // Each call advances the serial. The text is SesCount padded to 3 characters with '0', followed
  // by the serial padded to 5.
  GlobalSerialNo = GlobalSerialNo + 1;
  return LeftPad(IntToStr(SesCount), 3, '0') + LeftPad(FloatToStr(GlobalSerialNo), 5, '0');
}

// The GetNumber text read as a number, so zeros at its front drop out of the value.
double TGeneralFunctions::GenerateNumber() { return StrToFloat(GetNumber()); }

// Neither argument is used: every table gets the next number of the session sequence.
double TGeneralFunctions::Gen_id(std::string /*TableName*/, std::int32_t /*Incr*/) { return GenerateNumber(); }
