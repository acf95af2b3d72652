/*
 * Declares the shared settings object of the data layer and the records it keeps. The constructor
 * fills in defaults and creates the debug channel and the SQL value list, while the other owned
 * lists start null; the destructor clears each list that exists before releasing it. GetRegistry
 * and GetGlobalProperty read child elements of LocalProps and GlobalProps. SetRegistry writes into
 * LocalProps and saves ZlProps under StartPath, first copying a document that ShareProps handed
 * in. GetNumber builds unique numbers from SesCount and the GlobalSerialNo counter, which each
 * call advances.
 */
#pragma once
// TGeneralFunctions: the shared session-and-settings object of the data layer
// and the host of the shared helper methods. The helpers are split over
// several sources by topic (uGeneralFunctions_*.cpp).
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "DateTimeTypes.h"
#include "DbComponent.h"
#include "Exceptions.h"
#include "Graphics.h"
#include "XmlDom.h"
#include "uDoDebug.h"

class TClientDataSet;
class TControl;
class TWinControl;
class TPanel;
class TFrame;
class TSpeedButton;
class TBitBtn;
class TPopupMenu;
class TStringGrid;

// Search mode of pick lists.
enum TPickListMode : std::uint8_t { plmStartwith, plmAnywhere, plmEndsWith, plmNone };

// One auto-generated field value of a transaction of the interactive applications.
struct TAutoGenRec {
  // RType "mod" marks the records that ClearAutoGenData(false) keeps.
  std::string Transid, FieldName, Prefix, Schema, TableName, RType, Expression, SQLString, MemNo,
      ParentTransid, ParentFldName, Value, PrefixField;
  double RecordId = 0;
  std::int32_t Rowno = 0;
  // ClearAutoGenData clears this list before dropping the record, and ignores any exception from
  // that clear.
  std::unique_ptr<TStringList> ParentList;  // owned by the record
  bool Active = false;
  bool RecordidUpdated = false;
};
using TAutoGenList = std::vector<std::unique_ptr<TAutoGenRec>>;

// Language and character-set pair of a version resource.
struct TTransRec {
  std::uint16_t Lang = 0;
  std::uint16_t CharSet = 0;
};
using TTransRecArray = std::vector<TTransRec>;

// Settings of the file and system helpers, read from the environment when the
// object is made (empty or unset: the default).
struct TSystemSettings {
  std::string IniFolder;       // KELDRUN_INI_DIR: folder of the INI files (the executable's)
  std::string Opener;          // KELDRUN_OPENER: opens a file that is no program ("xdg-open")
  std::string MountProgram;    // KELDRUN_MOUNT: mounts a network share ("mount.cifs")
  std::string UnmountProgram;  // KELDRUN_UMOUNT: unmounts it ("umount")
  std::string DrivesFolder;    // KELDRUN_DRIVES_DIR: one folder per drive letter ("/mnt/keldrun")
  static TSystemSettings FromEnvironment();
};

// Change hook of the dataset layer: called with each SQL text that ran.
using TUpdateChanges = std::function<void(const std::string& SqlText)>;

// Copying is deleted because the object owns its lists and debug channel through unique_ptr
// members. Most state is public fields that callers read and set directly. The property documents
// and nodes are shared handles, so assigning one shares it rather than copying the tree.
class TGeneralFunctions {
private:
  bool IsConnectMap = false;
  std::string Zlm_MapDriveLetter;
  // The constructor sets only '0' to '9'.
  std::bitset<256> numbers;  // characters Isnumeral accepts
  std::int32_t DayLen = 0;
  std::int32_t MonLen = 0;
  std::int32_t YearLen = 0;

public:
  std::int32_t nownum = 0;
  std::int32_t Zoomvalue = 0;
  std::string lastnowstring;
  std::string Applanguage;
  std::string ReadOnly_FontColor;
  std::string ReadOnly_BgColor;
  std::string schemaname;
  // The constructor fills this with a comma-separated list of five names.
  std::string defstrtrns;
  std::string UserType;
  std::string SQLLower;
  std::string DbDateString;
  std::string fileverno;
  std::string appverno;
  std::string exeverno;
  std::string forupdate;
  std::string dbmflag;
  std::string SqlNull;
  std::string nullcds;
  std::string remotedbType;
  std::string dbdateformat;
  std::string datemode;
  std::string AppVarComments;
  std::int32_t SiteNo = 0;
  // The first three characters of each GetNumber text.
  std::int32_t SesCount = 0;
  std::int32_t remoteConnectNo = 0;
  bool Millions = false;
  bool NewGen = false;
  // The counter behind GetNumber, advanced by one per call. Being a double, it counts exactly up
  // to 2^53.
  double GlobalSerialNo = 0;
  double LastConnectNo = 0;
  bool TraceAppLoad = false;
  bool AppTerminate = false;
  std::int32_t usercategoryid = 0;
  std::int32_t userid = 0;
  double BaseCurrencyId = 0;
  std::string companyname;
  std::string username;
  std::string usergroup;
  std::string userroles;
  std::string inuserroles;
  std::string team;
  std::string usercategory;
  std::string userdepartment;
  std::string dbrep;
  std::string crrep;
  std::string teskarpath;
  std::string AppTitle;
  // The folder of zlprops.xml for SetRegistry. The file name is appended directly, so the path
  // must already end in a separator.
  std::string StartPath;
  std::string dbase;
  std::string usergroupno;
  std::string pageaccess;
  std::string ZelmorPath;
  std::string _MainCurr;
  std::string _SubCurr;
  std::string _Millions;
  std::string AppFontCharSet;
  std::string AppFontName;
  std::string currencyname;
  std::string currencytable;
  std::string connectionname;
  std::string projectname;
  std::int32_t AppFontSize = 0;
  std::int32_t _CurrDecimal = 0;
  std::int32_t LoginLevel = 0;
  TDateTime finyrst = 0;
  TDateTime finyred = 0;
  TDateTime afinyrst = 0;
  TDateTime afinyred = 0;
  TStringList* Registered = nullptr;  // assigned and freed by the caller
  TStringList* BtnActions = nullptr;  // assigned and freed by the caller
  // Property documents and nodes are shared handles; the last release frees them.
  XmlNode GlobalProps;
  // GetRegistry reads its children and SetRegistry writes them. SetRegistry raises while this or
  // ZlProps is null.
  XmlNode LocalProps;
  XmlNode mailprops;
  XmlDocument AppXML;
  // The document SetRegistry saves after each write. After ShareProps it is the caller's document
  // until the first write replaces it with a copy.
  XmlDocument ZlProps;
  std::string HeadColor;
  std::string GridHeadColor;
  std::string HeadFont;
  std::string GridHeadFont;
  std::string ContainerColor;
  std::string GridOddRowColor;
  std::string GridEvenRowColor;
  std::string defbackcolor;
  std::string MailHost;
  std::string MailPort;
  std::string MailUserId;
  std::string MailPassword;
  std::string MailFrom;
  std::string SessionId;
  std::string AppName;
  std::string URL;
  std::string wsdl;
  std::string zlmservice;
  std::string zlmport;
  // Null after construction, as is UserVars; the destructor clears and releases each one that
  // exists.
  std::unique_ptr<TStringList> AppVars;
  std::unique_ptr<TStringList> UserVars;
  std::string AppVarTypes;
  std::string structURL;
  std::string dataURL;
  std::string structGetFrom;
  std::string structSetTo;
  bool RemoteLogin = false;
  bool KioskLogin = false;
  bool AcsBuild = false;
  bool AcsManage = false;
  bool AcsTools = false;
  bool AcsWorkFlow = false;
  bool AcsSend = false;
  bool AcsImportStruct = false;
  bool AcsLanguage = false;
  bool AcsExportStruct = false;
  // The only access flag the constructor turns on.
  bool AcsZelmorManager = false;
  bool AcsAppParams = false;
  bool AcsAppManager = false;
  // Made by the constructor and released first in the destructor, before any list.
  std::unique_ptr<TDoDebug> DoDebug;
  bool IsService = false;
  bool FillAllFields = false;
  bool ServiceReconnected = false;
  // The constructor sets this to true, as it does DisplayTotRows.
  bool ReConnectDB = false;
  std::int32_t verno = 0;
  std::string execActName;
  std::int32_t totalmsg = 0;
  std::int32_t readmsg = 0;
  bool IcompChanged = false;
  bool TcompChanged = false;
  TClientDataSet* AppfontCDS = nullptr;
  std::int32_t pagination_pageno = 0;
  std::int32_t pagination_pagesize = 0;
  std::int32_t pagination_totalrows = 0;
  std::string selectTable;
  std::string listvieworderby;
  double OraErrFrom = 0;
  double OraErrTo = 0;
  bool ZlConstraintExist = false;
  std::string PktFolder;
  bool RunMode = false;
  std::string lastlogintime;
  std::string exepath;
  bool biDirectional = false;
  // The constructor sets this and the two modes below to plmAnywhere, not to the plmStartwith
  // given here.
  TPickListMode PickListMode = plmStartwith;
  TPickListMode FormLevelPickListMode = plmStartwith;
  TPickListMode CompLevelPickListMode = plmStartwith;
  bool zlmdataexchange = false;
  bool FromAdr = false;
  std::string proj_usergroup_cond;
  bool ShowChangePwd = false;
  std::int32_t menu_pnl_width = 0;
  bool NewTrans = false;
  bool CopyTrans = false;
  TDateTime AppVarsLoadDateTime = 0;
  bool SysCrossDate = false;
  std::int32_t dbtimetaken = 0;
  std::int32_t sqltimetaken = 0;
  std::int32_t dbconnectiontime = 0;
  // Holds the full format settings of the locale, or those passed to the constructor. DummyDate is
  // built from its DateSeparator.
  TFormatSettings ShortDateFormat;
  std::int32_t AutoMemNo = 0;
  // Null after construction; ClearAutoGenData does nothing while it is null.
  std::unique_ptr<TAutoGenList> AutoGenData;
  TFont* AppTitleFont = nullptr;  // skin fonts: made by Applyskin, valid until its next call
  TFont* Toplinkfont = nullptr;
  TFont* Titlefont = nullptr;
  TFont* ToolbarFont = nullptr;
  TFont* Textfont = nullptr;
  TFont* RibbonFont = nullptr;
  TFont* Gridfont = nullptr;
  std::string Skinname;
  std::string Background;
  std::string ForeColor;
  std::string GridHead;
  std::string Fonttype;
  std::string Bordercolor;
  std::string Toolbarcolor;
  std::string TBStartcolor;
  std::string TBEndColor;
  std::string PaginationPanelColor;
  std::string ButCaps;
  std::string GridColorfromGUI;
  std::string d_sessionid;
  std::string GFontProps;
  bool DFont = false;
  std::string zlcloudid;
  std::string zlurl;
  bool zlpublish = false;
  bool PostAutoGen = false;
  // The one list the constructor creates.
  std::unique_ptr<TStringList> SQLValuePair;
  bool IViewSQLPagination = false;
  std::string Zlm_logstr;
  std::string ErrorInActionExecution;
  std::string DomainName;
  bool PublishZlprops = false;
  std::int32_t pwdmaxlogintry = 0;
  std::int32_t pwdexpdays = 0;
  std::int32_t pwdalterdays = 0;
  std::int32_t pwdminchars = 0;
  std::int32_t pwdprevnos = 0;
  std::int32_t pwdexpdayswithin = 0;
  bool pwdalphanum = false;
  std::string RecordLockedBy;
  std::string MsSql_Unicode_Char;
  bool Zlm_LockOnRead = false;
  bool Zlhelp = false;
  std::int32_t defaultdbtimeout = 0;
  std::string sMapUserName;
  std::string sMapPassword;
  std::string sql_query;
  bool trace_servicesql = false;
  bool DisplayTotRows = false;
  bool GetTotalRowsForWeb = false;
  bool Zlm_Zelmorlog = false;
  bool lowercase_tablenames = false;
  bool chkdebug = false;
  std::int32_t Zlm_Timeout = 0;
  std::string CurrencySeparator;
  std::string currlang;
  std::int32_t MaxSiteNo = 0;
  std::int32_t MaxRecid = 0;
  std::int32_t LenMaxSiteNo = 0;
  // The constructor sets 9999 here, 999999999 in MaxLastNo and 999 in MaxSiteNo; doubles hold the
  // larger values exactly.
  double MaxConnectNo = 0;
  double MaxLastNo = 0;
  std::string WinUserName;
  std::string LocDecimalSeparator;
  std::string LocThousandSeparator;
  // Day 01, month 01, year 1900 with the separator of ShortDateFormat, set once in the
  // constructor. A later change of the separator does not update it.
  std::string DummyDate;
  bool chkbeforlogin = false;
  bool FastDataFlag = false;
  // The constructor never creates it; the destructor allows for it being null.
  std::unique_ptr<TStringList> srlKeyWords;
  bool UsedQuotedStr = false;
  bool MutexFlag = false;
  bool multilingual = false;
  bool ConnectRestDll = false;
  bool LoginSysIP = false;
  bool validatedtopsession = false;
  bool updatepid = false;
  std::int32_t UserLevel = 0;
  bool PerfIview = false;
  bool MobileWSFlag = false;
  // Null after construction; the destructor clears it only when it exists.
  std::unique_ptr<TStringList> GlobalVarsInSqlParams;
  std::string FrPrintPath;
  std::string ClientIP;
  std::string clouddb;
  bool RaiseErrOnDBReconnect = false;
  bool pwd_AES = false;
  bool ConfigTblFound = false;
  bool SaveAllImagesInDB = false;
  std::int32_t TransCheckCount = 0;
  bool GenMapTrans = false;
  bool ForRepostGenMaps = false;
  // Key text of the AES string wrappers; a secret: never traced or shown.
  std::string StrCipherKeyText;
  // The 14 digits from which GetPwdKey builds the key of EncryptPwd; a secret.
  std::string PwdKeySeed;

  // The object itself, property documents and unique numbers.
  TGeneralFunctions();
  // The same, with these settings in place of those of the thread's locale.
  explicit TGeneralFunctions(const TFormatSettings& localeSettings);
  // Releases DoDebug first, then clears and releases each list. AutoGenData goes through
  // ClearAutoGenData(true), so the ParentList of every record is cleared too.
  virtual ~TGeneralFunctions();
  TGeneralFunctions(const TGeneralFunctions&) = delete;
  TGeneralFunctions& operator=(const TGeneralFunctions&) = delete;

  // true removes every record; false keeps those whose RType is "mod". Each removed record's
  // ParentList is cleared first.
  void ClearAutoGenData(bool DelModRec);
  // Text of the LocalProps child with this name, looked up as given, while SetRegistry stores
  // names lower-cased. Empty when LocalProps is null or has no such child.
  std::string GetRegistry(std::string RegistryString);
  // Sets or adds the child and saves zlprops.xml under StartPath. Raises EXmlError for a name that
  // is not a valid XML name, and Exception while LocalProps or ZlProps is null.
  void SetRegistry(std::string RegistryString, std::string KeyValue);
  // Reads the property document props (ZlProps := props, LocalProps := its
  // root element) without copying it. While both still point there, the first
  // SetRegistry first makes this object a copy of its own (of the root element,
  // as a new document), so props itself never changes through this object.
  void ShareProps(const XmlDocument& props);
  // The same lookup as GetRegistry, on GlobalProps, with empty text when the node or child is
  // missing.
  std::string GetGlobalProperty(std::string propname);
  // The GetNumber text as a double; each call advances GlobalSerialNo.
  double GenerateNumber();
  // SesCount zero-filled to 3 characters, then GlobalSerialNo after its increment, zero-filled to
  // 5.
  std::string GetNumber();
  // Ignores both arguments and returns GenerateNumber().
  double Gen_id(std::string TableName, std::int32_t Incr);

  // Text and number helpers (uGeneralFunctions_text.cpp).
  std::string GetNthString(std::string SrcString, std::int32_t StrPos);
  std::string GetNthString(std::string SrcString, std::int32_t StrPos, char Separator);
  std::string GetNthString(std::string SrcString, std::int32_t StrPos, std::string Separator);
  std::string Pad(std::string S, std::int32_t MaxLength, char c);
  std::string LeftPad(std::string S, std::int32_t MaxLength, char c);
  std::string RepeatString(std::string s, std::int32_t n);
  std::string AddString(std::string str, std::int32_t RepeatTime);
  std::string FindAndReplace(std::string S, std::string FindWhat, std::string ReplaceWith);
  std::string RemoveCommas(std::string S);
  std::string InsertCommas(std::string Value);
  std::string RemoveSpecificChar(char ch, std::string S);
  std::string RemoveAmpherSand(std::string PString);
  std::string RemoveSlash(std::string PString);
  std::string RemoveSpace(std::string PString);
  std::string RemoveExtraSpaces(std::string PString);
  std::string TrimToSingleSpace(std::string s);
  std::int32_t GetSeperatorCount(const std::string& SrcStr, char Seperator);
  std::int32_t CountNumberOfComma(std::string FieldValue);
  std::string FormatValue(std::string value, std::int32_t Declen);
  std::string FormatXmlString(std::string str);
  std::string ReplaceSpecialChars(std::string sVal);
  bool IsAlphaNumeric(std::string s);
  bool IsAlphaNumeric(std::string s, std::string schar);
  bool AlphaNumericCheck(std::string s);
  bool Isnumeral(std::string s);
  std::string Bool2Str(bool f);
  bool Str2Bool(std::string s);
  std::string IsEmptyValue(std::string Value, std::string DataType);
  std::int32_t strtointz(std::string s);
  double strtofloatz(std::string s);
  TDateTime strtodtz(std::string s);
  double RealRound(double num, std::int32_t d);
  double RoundEx(const double AInput, std::int32_t APlaces);
  bool QueryLocate(TClientDataSet* Q, std::string FName, double FValue);
  std::string NowString();
  std::string GetLocalSystemName();
  std::int32_t ConvertCRCNo(std::int32_t Total);

  // Dialect date and SQL text helpers (uGeneralFunctions_dialect.cpp).
  std::string ConvertToDBDateTime(std::string dbtype, TDateTime Dt);
  std::string ConvertDateTime(std::string dbtype, TDateTime Dt);
  std::string SQLTrimLower(std::string dbtype);
  std::string GetDataType(TFieldType fldDataType);
  std::string ToShortDateFormat(std::string dbtype, std::string MyDate);
  void SetConnectVariables();
  std::string CallChangeTableNametoLowercase(std::string ORG_SQL, std::string Sub_Str);
  std::string GetUserFromWindows();
  void ZlmGetLocaleInfo();
  TDateTime LocaleToGMT(const TDateTime Value);
  TDateTime GMTToLocale(const TDateTime Value);
  std::string GetQuotedStr(std::string DelimitedStr, std::string Delimiter);

  // The AES string wrappers and the scramblers (uGeneralFunctions_crypt.cpp).
  std::string EncryptStr(std::string Value);
  std::string DecryptStr(std::string Value);
  std::string EncryptString(TDateTime datetime);
  std::string EncryptPassword(std::string Org_Md5_pwd, std::string Access_code);
  std::string EncryptPwd(std::string pwd);

  // Expression text builders (uGeneralFunctions_expr.cpp).
  std::string ConvertToExpr(std::string fldname, std::string dtype, std::string op, std::string fldvalue,
                            std::string fldvalue1);
  std::string GetCondStr(std::string fldname, std::string dtype, std::string op, std::string fldvalue,
                         std::string fldvalue1);
  std::string ConvertToExprSet(std::string exprstr);
  std::string RemoveDynamicFilterCBraces(std::string Input);
  void GetUsedGlobalVarsInSqlParams(TClientDataSet* SqlCds);
  void GetUsedGlobalVarsInExpr(std::string fld_expr);
  TDateTime GetAutoFilledDate(const std::string ADate);
  std::string RemoveSeparator(std::string S);
  std::string InsertSeparator(std::string S);

  // Name, keyword and code lists (uGeneralFunctions_names.cpp).
  bool IsSysVar(std::string S);
  bool IsAppVar(std::string S);
  bool IsDefaultFldName(std::string S);
  bool IsKeyword(std::string fname);
  std::string isValidName(std::string nm);
  std::string isValidName(std::string nm, std::int32_t allowed);
  double GetNumericVerNo(std::string verno);
  std::string GetWFString(std::int32_t stint);
  std::int32_t GetWFInt(std::string stat);
  std::string GetPickListModeValue(TPickListMode plMode);
  TPickListMode GetPickListMode(std::string smode);
  std::string GetPickListModeItem(std::string smode);
  std::string GetSearchValue(TPickListMode plmode, std::string SrchVal);

  // Interface helpers on the control model (uGeneralFunctions_ui.cpp).
  std::string GetOptionNamePrefix(std::string OptionType);
  std::int32_t GetKeyCode(std::string KeyString);
  TFontCharset getcharacterset(std::string s);
  std::int32_t GetDefaultImages(std::string iname);
  void ShowPopupMenu(TSpeedButton* Btn, TPopupMenu* PopMenu);
  void ShowPopupMenuB(TBitBtn* Btn, TPopupMenu* PopMenu);
  void ShowPopupMenuUp(TSpeedButton* Btn, TPopupMenu* PopMenu);
  std::unique_ptr<TFont> GetFontProp(XmlNode xnode);
  void LoadFont(TFont* f, std::string fontstr, std::string lf);
  void LoadFont(TFont* tf, TFont* sf);
  void SaveFont(TFont* f, TFont* pf, XmlNode n);
  void SaveFont(TFont* f, XmlNode n);
  void SaveFont(TFont* f, XmlNode n, std::string Att);
  void StringToFont(std::string sFont, TFont* Font);
  std::string GetFontProps(std::string OrgStr, std::string SearchStr);
  void SetAppFont(TFrame* tfrm);
  void Applyskin(std::string color);
  std::int32_t ButtonRegister(std::string cap, std::string act);
  void ButtonUnRegister(std::string cap);
  void DrawBorder(TPanel* pnl, TColor clr, std::string Edges);
  bool iswincontrol(TObject* wc);
  bool isframe(TObject* wc);
  bool CheckMatch(std::string matchstring, std::string value);
  std::string setColHeadings(std::string cName, TClientDataSet* fontCDS);
  std::string GetDefName(std::string cName, TClientDataSet* fontCDS);
  std::string setcompprop(std::string cname, TClientDataSet* fontCDS, TWinControl* cmp);
  bool UserAccess(std::string cName, TClientDataSet* fontCDS);
  void SetBiDiMode(TWinControl* wc);
  std::unique_ptr<TStringGrid> GridConvert(TStringGrid* sg);
  void AlignTextinGrid(TCanvas* PCanvas, HDC PHandle, std::int32_t PAlignment, TRect PRect, std::string ctxt);
  std::string SubTotalColour(std::string FStr);
  std::string ColorToHtml(TColor DColor);
  void StoreInPercentage(XmlNode n, std::string tlhwstr, TControl* wc);
  std::string GetTlhw(std::string tlhwstr, TControl* wc);

  // Files, folders, lists, XML nodes and INI files (uGeneralFunctions_files.cpp).
  TSystemSettings SystemSettings = TSystemSettings::FromEnvironment();
  bool IsValidEmailid(std::string Mailid);
  std::unique_ptr<TStringList> SplitString(std::string S, std::string Delimiter);
  std::string ReadFileName(std::string FileWithPath, std::string& pFilePath);
  std::string MakeFormatString(std::int32_t Width, std::int32_t Decimals);
  double PRound(double num, std::int32_t d);
  std::string GetValueFromStringList(std::string InputStr, std::string ValSide);
  std::int32_t SubStringOccurences(const std::string subString, const std::string sourceString, bool caseSensitive);
  std::string getValueBetweenCurlyBraces(std::string dccaptionStr);
  std::string ReplaceStr(std::string s, std::string findstr, std::string replstr);
  std::int32_t PosOfLastSeperator(std::string Str, std::string Seperator);
  void IWrite(std::string ININame, std::string Context, std::string RegistryString, std::string KeyValue);
  std::string IRead(std::string ININame, std::string Context, std::string RegistryString);
  std::string ReadListFile(std::string filename, std::string key);
  XmlNode SeekNode(XmlNode N, std::string Name, std::string Attr, std::string Value);
  XmlNode SeekNode(XmlNode N, std::string Name, std::string Value);
  XmlNode FindNode(XmlNode n, std::string name);
  XmlNode writenode(XmlNode pnode, std::string name, std::string value);
  void DeleteFilesFromFolder(std::string PathWithPattern);
  bool FileIsReadOnly(std::string FileName);
  bool RemoveReadOnly(const std::string FileName);
  void DeleteReadOnlyFile(std::string ReadOnlyFile);
  bool IsDirectoryEmpty(const std::string directory);
  void DeleteDirectories(std::string DirName);
  void DeleteStructureResource();
  std::int64_t FileSize(std::string fileName);
  void GetSortedFileList(TStringList* fl, std::string fpath);
  bool IsFileInUse(std::string FileName);
  bool CheckIfCompressedFile(std::string PFileName);
  std::string DeCompressFile(std::string PFileName);

  // Version information, programs, network drives and addresses (uGeneralFunctions_system.cpp).
  std::string GetVersion(std::string sFileName);
  std::string GetRealExeName();
  // Runs a program, or opens a document with SystemSettings.Opener, and waits
  // for its end. False when the file is missing, cannot be started, or the
  // opener ends with a non-zero status (traced and logged).
  bool ShellExecute_WithInfo(std::string FileWithPathName);
  bool IsAccessiblePath(std::string sPath);
  bool DisconnectMap(std::string sPath, bool IsInitCall);
  std::string GetIP();
  std::string GetIPAddress();
  void TrimAppMemorySize();

private:
  // The document ShareProps handed in; null once this object owns its copy.
  XmlDocument sharedProps_;
  std::string GetPwdKey();
  std::string PwdToCodes(std::string mixing, std::string pwd);
  bool IsValidDateText(std::string text);
  std::string FillDateParts(std::string datetext, std::string separator);
  std::string GetTranslationKey(std::int32_t index, const TTransRecArray& translations);
  TTransRecArray GetVersionTranslations(const TStringList& block);
  std::string GetVersionString(const TStringList& block, std::string key, std::string name);
  bool ConnectMap(std::string remote, std::string local, std::string user, std::string password);
  std::string GetDriveLetter();
  std::string DriveFolder(const std::string& drive) const;

  // Minutes to add to local time to get UTC, at the given moment.
  std::int32_t GetTimeZoneBiasMinutes(TDateTime at, bool atIsUtc);
  // The fonts the last Applyskin made.
  std::vector<std::unique_ptr<TFont>> skinFonts_;
};
