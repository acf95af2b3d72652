#include "uConnect.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "SysUtils.h"
#include "TextFile.h"
#include "DbConnection.h"
#include "Dialogs.h"
#include "Forms.h"

namespace {

const char* const kEmptyConnections = "<connections></connections>";

std::string ChildText(const XmlNode& parent, const char* name) {
  XmlNode n = parent.findChild(name);
  return n.isNull() ? std::string() : n.text();
}

// The parsed connections file, kept while the file keeps its identity, so
// that every lookup sees the file as it is now without parsing it again.
// Shared by every registry of the process: the document is never changed once
// parsed.
struct ParsedFile {
  XmlDocument doc;
  std::unordered_map<std::string, XmlNode> byName;  // the first child of the root of each tag
  XmlNode Find(const std::string& name) const {
    const auto it = byName.find(name);
    return it == byName.end() ? XmlNode() : it->second;
  }
};

std::mutex cacheMutex;
std::string cachedPath;
TFileIdentity cachedIdentity;
std::shared_ptr<const ParsedFile> cached;
std::atomic<unsigned long long> fileParses{0};

// A removed file's content goes from memory with it.
void ForgetConnections() {
  const std::lock_guard<std::mutex> lock(cacheMutex);
  cached.reset();
  cachedPath.clear();
}

// The file at path, parsed again only when its identity changed. The identity
// is taken before the read, so content newer than it is parsed again at the
// next call, never missed. Raises as XmlDocument::loadFromFile does, naming
// the connections file.
std::shared_ptr<const ParsedFile> LoadConnections(const std::string& path) {
  TFileIdentity id;
  const bool known = GetFileIdentity(path, id);
  const std::lock_guard<std::mutex> lock(cacheMutex);
  if (known && cached && cachedPath == path && cachedIdentity == id) return cached;
  cached.reset();  // nothing of an older content stays behind
  cachedPath.clear();
  auto parsed = std::make_shared<ParsedFile>();
  parsed->doc = XmlDocument::loadFromFile(path, "connections file");
  ++fileParses;
  if (XmlNode root = parsed->doc.documentElement())
    for (const XmlNode& child : root.childElements()) parsed->byName.emplace(child.nodeName(), child);
  if (known) {
    cachedPath = path;
    cachedIdentity = id;
    cached = parsed;
  }
  return parsed;
}

}  // namespace

TPConnect::TPConnect() {
  dbtimeout = 0;
  ZLAPPS = "zlapps.xml";
  const std::string path = FilePath();
  if (FileExists(path)) {
    try {
      xml = LoadConnections(path)->doc;
    } catch (const Exception& e) {
      // Nobody can answer a box in a daemon: the text goes to standard error
      // and the application is asked to end after the running pass.
      ShowMessage(e.Message);
      Application.Terminate();
    }
  } else {
    xml = XmlDocument::parse(kEmptyConnections);
    AtomicWriteFile(path, kEmptyConnections, 0600);  // it will hold passwords
  }
}

TConnection::TConnection() = default;
TConnection::~TConnection() = default;

TCustomConnection* TConnection::Link() const {
  if (Driver == "dbx") return dbx.get();
  if (Driver == "ado") return ado.get();
  return nullptr;
}

bool TConnection::InTransaction() const {
  const TCustomConnection* link = Link();
  return link && link->InTransaction();
}

// The owner removes its records first; the records it left go with the list.
TPConnect::~TPConnect() = default;

unsigned long long TPConnect::FileParses() { return fileParses; }

std::string TPConnect::FilePath() const { return IncludeTrailingPathDelimiter(GetCurrentDir()) + ZLAPPS; }

XmlNode TPConnect::FindDescription(const std::string& ConnectionName) {
  Described = true;
  if (!conXML.isNull()) {
    xml = conXML;
    return xml.documentElement();
  }
  const std::string path = FilePath();
  if (!FileExists(path)) {
    ForgetConnections();
    throw Exception("The connections file \"" + path + "\" does not exist");
  }
  const std::shared_ptr<const ParsedFile> file = LoadConnections(path);
  xml = file->doc;
  XmlNode root = xml.documentElement();
  if (root.isNull()) throw Exception("The connections file \"" + path + "\" has no root element");
  XmlNode node = file->Find(ConnectionName);
  if (node.isNull()) {
    // An unknown name reads as an empty description; the shared document is
    // not changed, the element is one of its own.
    Described = false;
    if (!IsValidXmlName(ConnectionName))
      throw Exception("\"" + ConnectionName + "\" is not a valid connection name");
    node = XmlDocument::create().createDocumentElement(ConnectionName);
  }
  return node;
}

void TPConnect::AddConnection(const std::string& ConnectionName) {
  XmlNode desc = FindDescription(ConnectionName);
  int index = -1;
  Connection = GetConnectionRecord(ConnectionName, index);
  if (Connection) {
    Connection->PWord = ChildText(desc, "pwd");
    return;
  }
  auto owned = std::make_unique<TConnection>();
  TConnection* c = owned.get();
  c->ConnectionName = ConnectionName;
  c->ProjectName = ChildText(desc, "dbuser");
  c->DbType = LowerCase(ChildText(desc, "db"));
  if (c->DbType == "postgresql") c->DbType = "postgre";
  c->MsDBverno = Trim(ChildText(desc, "version"));
  c->DbName = LowerCase(ChildText(desc, "dbcon"));
  c->Driver = LowerCase(ChildText(desc, "driver"));
  c->PWord = ChildText(desc, "pwd");
  c->ServerDateTime = ServerDateTime;
  // Each record restores its own connection, whichever record is current.
  if (ReConnectToDatabase) c->ReConnectToDatabase = [reconnect = ReConnectToDatabase, c] { return reconnect(c); };
  c->ConnectNo = -1;
  Connections.push_back(std::move(owned));
  if (c->Driver == "dbx") {
    c->dbx = std::make_unique<TSQLConnection>();
  } else if (c->Driver == "ado") {
    c->ado = std::make_unique<TADOConnection>();
    if (dbtimeout != 0) {
      c->ado->ConnectionTimeout = dbtimeout;
      c->ado->CommandTimeout = dbtimeout;
      c->dbtimeout = dbtimeout;
    }
  } else {
    ErrorStr = "Improper Driver";
  }
  Connection = c;
}

void TPConnect::RemoteConnect(const std::string& ConnectionName) {
  const std::string path = FilePath();
  // Its values are not read, so an unknown name needs no element.
  if (FileExists(path)) xml = LoadConnections(path)->doc;
  int index = -1;
  Connection = GetConnectionRecord(ConnectionName, index);
  if (Connection) return;
  auto c = std::make_unique<TConnection>();
  c->ConnectionName = ConnectionName;
  c->ConnectNo = -1;
  Connection = c.get();
  Connections.push_back(std::move(c));
}

pConnection TPConnect::GetConnectionRecord(const std::string& ConnectionName, int& Index) {
  Index = -1;
  const std::string name = Trim(ConnectionName);
  for (size_t i = 0; i < Connections.size(); ++i) {
    if (Connections[i]->ConnectionName == name) {
      Index = static_cast<int>(i);
      return Connections[i].get();
    }
  }
  return nullptr;
}

void TPConnect::RemoveConnection(const std::string& ConnectionName) {
  int index = -1;
  if (GetConnectionRecord(ConnectionName, index)) Connections.erase(Connections.begin() + index);
  Connection = nullptr;
}
