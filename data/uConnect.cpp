#include "uConnect.h"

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

}  // namespace

TPConnect::TPConnect() {
  dbtimeout = 0;
  ZLAPPS = "zlapps.xml";
  const std::string path = FilePath();
  if (FileExists(path)) {
    try {
      xml = XmlDocument::loadFromFile(path);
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

// The owner removes its records first; the records it left go with the list.
TPConnect::~TPConnect() = default;

std::string TPConnect::FilePath() const { return IncludeTrailingPathDelimiter(GetCurrentDir()) + ZLAPPS; }

XmlNode TPConnect::FindDescription(const std::string& ConnectionName) {
  Described = true;
  if (!conXML.isNull()) {
    xml = conXML;
    return xml.documentElement();
  }
  const std::string path = FilePath();
  if (!FileExists(path))
    throw Exception("The connections file \"" + path + "\" does not exist");
  xml = XmlDocument::loadFromFile(path);
  XmlNode root = xml.documentElement();
  if (root.isNull()) throw Exception("The connections file \"" + path + "\" has no root element");
  XmlNode node = root.findChild(ConnectionName);
  if (node.isNull()) {
    // An unknown name reads as an empty description; the document is not saved.
    Described = false;
    if (!IsValidXmlName(ConnectionName))
      throw Exception("\"" + ConnectionName + "\" is not a valid connection name");
    node = root.addChild(ConnectionName);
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
  c->ReConnectToDatabase = ReConnectToDatabase;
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
  if (FileExists(path)) {
    xml = XmlDocument::loadFromFile(path);
    XmlNode root = xml.documentElement();
    if (!root.isNull() && root.findChild(ConnectionName).isNull() && IsValidXmlName(ConnectionName))
      root.addChild(ConnectionName);
  }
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
