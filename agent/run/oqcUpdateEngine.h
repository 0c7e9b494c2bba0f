// The update engine: one update run, from the policy archive to the installed files.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "install/oqFileDigest.h"
#include "install/oqFolderFlushes.h"
#include "install/oqcInstallJournal.h"
#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcExtractCallbackBase.h"
#include "oq/cmn/oqcOpenCallbackBase.h"
#include "policy/oqUpdatePolicy.h"

struct oqsInstallTarget;
#include "trust/oqRootOfTrust.h"
#include "trust/oqcUpdateState.h"

namespace oq {
namespace cmn {
class oqcZip;
class oqcHttpClient;
class oqcMarkup;
}  // namespace cmn
}  // namespace oq

class oqcCryptoModule;

// Results of the run and of its steps (0 for success).
enum oqeUpdateResult : oq::cmn::oqUInt32 {
  UPDATE_OK = 0,
  UPDATE_ERR_FETCH = 1,       // an archive did not arrive, or an archive or file had the wrong size
  UPDATE_ERR_HASH = 2,        // an archive or file had the wrong SHA-256
  UPDATE_ERR_EXTRACT = 3,     // an archive could not be unpacked
  UPDATE_ERR_INTEGRITY = 5,   // a version-managed file failed the install-manifest check
  UPDATE_ERR_INSTALL = 10,    // an installed file could not be replaced
  UPDATE_ERR_POLICY = 12,     // the policy could not be read, or was refused
  UPDATE_ERR_STATE = 13,      // the anti-rollback state file could not be read or written
};

// How a signed document was read.
enum oqeDocumentRead {
  DOCUMENT_READ = 0,         // signature valid (or not required by the build) and unsealed
  DOCUMENT_REFUSED = 1,      // signature missing or invalid, or signed for another context
  DOCUMENT_UNREADABLE = 2,   // the archive did not arrive, or the sealed file cannot be read or unsealed
};

// When a file entry counts as out of date.
enum oqeUpdateType : oq::cmn::oqInt16 {
  UPDATE_BY_VERSION = 1,
  UPDATE_BY_HASH = 2,
  UPDATE_ALWAYS = 3,
};

// How the manifest's version of an installed file compares with a delivered version.
enum oqeVersionDecision : oq::cmn::oqUInt32 {
  VERSION_UNKNOWN = 6,   // not vouched for by the manifest, or not comparable
  VERSION_CURRENT = 8,   // installed version equal or newer
  VERSION_OLDER = 9,     // installed version older
};

// How HTTP(S) fetches are made.
enum oqeRequestMethod : oq::cmn::oqUInt32 {
  REQUEST_POST = 1,
  REQUEST_GET = 2,
  REQUEST_POST_THEN_GET = 3,
};

// Hands the archive password to the codec when it opens an archive.
class oqcOpenCallback : public oq::cmn::oqcOpenCallbackBase {
 public:
  virtual ~oqcOpenCallback() = default;
  oq::cmn::oqInt32 Reset() override;
  oq::cmn::oqInt32 SetTotal(const oq::cmn::oqUInt64* files, const oq::cmn::oqUInt64* bytes) override;
  oq::cmn::oqInt32 SetCompleted(const oq::cmn::oqUInt64* files, const oq::cmn::oqUInt64* bytes) override;
  // A new codec string with the password (empty when none); E_OUTOFMEMORY when none can be made.
  oq::cmn::oqInt32 CryptoGetTextPassword(wchar_t** out) override;
};

// Hands the archive password to the codec and notes the extraction's total and current item.
class oqcExtractCallback : public oq::cmn::oqcExtractCallbackBase {
 public:
  oq::cmn::oqUInt64 total = 0;    // total size announced for the extraction
  oq::cmn::oqString itemPath;     // output path of the item being written
  // Bounds of one extraction (0: none); past either the codec is told to stop. Kept across Reset.
  oq::cmn::oqUInt64 maxBytes = 0;
  oq::cmn::oqUInt32 maxItems = 0;
  oq::cmn::oqUInt32 items = 0;                  // items begun in this extraction
  std::vector<oq::cmn::oqString> writtenPaths;  // output files created in this extraction

  virtual ~oqcExtractCallback() = default;
  oq::cmn::oqInt32 Reset() override;
  oq::cmn::oqInt32 SetTotal(oq::cmn::oqUInt64 total) override;
  oq::cmn::oqInt32 SetCompleted(const oq::cmn::oqUInt64* completed) override;
  oq::cmn::oqInt32 SetCurrentFile(oq::cmn::oqUInt32 index, const oq::cmn::oqString& path) override;
  oq::cmn::oqInt32 PrepareOperation(oq::cmn::oqInt32 askMode) override;
  oq::cmn::oqInt32 SetOperationResult(oq::cmn::oqInt32 result) override;
  // A new codec string with the password (empty when none); E_OUTOFMEMORY when none can be made.
  oq::cmn::oqInt32 CryptoGetTextPassword(wchar_t** out) override;
  oq::cmn::oqInt32 SkipItem(oq::cmn::oqUInt32 index, const oq::cmn::oqString& name,
                            oq::cmn::oqUInt64 size) override;
};

// Replaces dest with a copy of src. The destination's folder is created; an existing destination's
// content is kept at dest + ".velm.bak" (a second link, or a copy; kept unless deleteBackup). The
// new content is written whole and flushed under a temporary name beside dest and renamed over it,
// so dest holds its whole old or its whole new content at every instant, also across a crash.
// No link another user placed is followed on the way to dest (see oqcSafePath); the copy carries
// src's mode masked to 0755, and below the console user's home belongs to that user, as do the
// folders made for it. Returns 0, or 10 with dest as it was when a copy, a flush or the backup fails.
oq::cmn::oqUInt32 ReplaceFile(const oq::cmn::oqString& src, const oq::cmn::oqString& dest, bool deleteBackup);

// One update run. One engine per process, used on one thread: Init once, Run once, destroy.
// Results are oqeUpdateResult values; failures leave a one-line description in lastError.
// The fields are the run's context, open to the engine's steps and to tests.
class oqcUpdateEngine {
 public:
  std::unique_ptr<oq::cmn::oqcZip> archive;           // owned; created by Init
  std::unique_ptr<oq::cmn::oqcHttpClient> httpClient;  // owned; created by Init
  oqcCryptoModule* module = nullptr;                   // not owned; unseals the policy, reaches the manifest
  oq::cmn::oqString codecPath;     // the archive codec library
  oq::cmn::oqString agentPath;     // the running executable
  oq::cmn::oqString lastError;     // the last failure
  // Entries below the console user's home given up while the run went on, one message each
  // ("[SrcPath][..]:[DestPath][..], [Home][skipped]"); the run reports them when it completes.
  std::vector<oq::cmn::oqString> skippedInHome;
  oq::cmn::oqString policyError;   // the policy reader's failure
  oq::cmn::oqString workFolder;    // without trailing '/'
  oq::cmn::oqString fetchedDigest;  // SHA-256 of what the last Fetch delivered, read by the agent;
                                     // "" when the file must be read to learn it
  oq::cmn::oqUInt64 fetchRefusedSize = 0;  // when the last Fetch failed for passing its bound: the size
                                           // of the file:// source, or the length the server announced
                                           // (else the bytes it had sent); 0 otherwise
  std::unique_ptr<oqcExtractCallback> extractCallback;  // owned; given to archive
  std::unique_ptr<oqcOpenCallback> openCallback;        // owned; given to archive
  bool useTls = false;             // HTTPS transfers verify the peer and its host name
  bool archiveReady = false;       // the codec library is loaded and archive configured
  oq::cmn::oqUInt32 fetchRetries = 3;   // attempts to fetch the policy archive
  oq::cmn::oqUInt32 requestMethod = REQUEST_POST_THEN_GET;  // oqeRequestMethod
  // Bounds of transfers and extractions, from the build's settings.
  oq::cmn::oqUInt32 connectTimeoutMs;
  oq::cmn::oqUInt32 lowSpeedLimit;     // bytes per second ...
  oq::cmn::oqUInt32 lowSpeedTime;      // ... for this many seconds abandon a transfer
  oq::cmn::oqUInt64 documentCap;       // bytes of a policy or redirection archive, fetched or unpacked
  oq::cmn::oqUInt32 extractMaxItems;   // items one extraction may write
  std::size_t deltaMemoryLimit;        // bytes the decoder of one delta may take
  oq::cmn::oqUInt32 transferTimeoutS;  // one transfer or one unpacking, whole
  oq::cmn::oqUInt32 runBudgetS;        // the run: once spent, nothing more is fetched or unpacked
  oq::cmn::oqUInt64 runStartedMs = 0;  // steady clock, set by Init
  bool budgetSpent = false;            // a fetch or unpacking was refused for the run's budget
  // The program started in worker mode to fetch and unpack (oqSandboxWorker.h): the running one.
  oq::cmn::oqString workerProgram = "/proc/self/exe";
  std::unique_ptr<oqsUpdatePolicy> policy;  // absent until the policy is read
  std::vector<oq::cmn::oqString> serviceFiles;    // destinations replaced so far in this service
  std::vector<oq::cmn::oqString> serviceBackups;  // of those, the ones whose previous content is in
                                                  // their ".velm.bak" file
  // Unpacked files of this service accepted by DownloadFile and not written since: the identity each
  // had then, and the published size and digest it matched. Install moves such a file instead of
  // copying it.
  struct VerifiedFile {
    oqsFileIdentity identity;
    oq::cmn::oqInt64 size;
    oq::cmn::oqString hash;
  };
  std::vector<VerifiedFile> verifiedFiles;
  // Unpacked files of this service's entries still to be installed, one per entry: while a later
  // entry needs a file, an install copies (or clones) it and never moves it away.
  std::vector<oq::cmn::oqString> pendingUnpacked;
  // Files of this service staged beside their destinations, flushed and on record in the journal, with
  // their backups made and flushed, by PrepareService: each waits for its entry's install to be
  // renamed into place.
  struct PreparedFile {
    oq::cmn::oqString destination;
    oq::cmn::oqString unpacked;   // where the staged file came from (moved away from it, or copied)
    oq::cmn::oqString temporary;  // its name beside the destination
    oqcInstallJournal::Placed placed;
    bool moved = false;       // the unpacked file itself was moved to the temporary name
    bool backupMade = false;  // the preparation linked the destination to its backup name
    bool done = false;        // renamed into place, or given up for the entry's own install
  };
  std::vector<PreparedFile> preparedFiles;
  // Folders holding renames of this service that are not flushed yet: flushed before the commit.
  oqcFolderFlushes placedFolders;
  oqcInstallJournal journal;  // the destinations the service changes; kept beside the agent by Init
  oqcUpdateState state;          // serials recorded so far (loaded by Run, raised as documents are accepted)
  bool stateNotWritten = false;  // a serial could not be recorded in this run
  oqcUpdateState accepted;       // serials of the documents accepted in this run (for the run status)
  oqsRoot trustedRoot;           // the newest root accepted (loaded by Run, raised as the chain is walked)
  oqsTrustedKeys documentKeys;   // its policy role: the keys and threshold documents need
  oq::cmn::oqString rootUrl;     // the update URL of the last policy accepted: walked before the next one
  std::vector<oq::cmn::oqString> changedFiles;  // destinations of the services this run completed

  oqcUpdateEngine();
  // Removes the work folder's empty levels (RemoveEmptyWorkFolders) and releases what the engine owns.
  ~oqcUpdateEngine();
  oqcUpdateEngine(const oqcUpdateEngine&) = delete;
  oqcUpdateEngine& operator=(const oqcUpdateEngine&) = delete;

  // --- Context -----------------------------------------------------------------------------------
  // Creates the owned objects, loads the codec library (a codecPath of "./7z.so", any case, means
  // the one beside the agent), configures the archive and the HTTP client, and chooses and creates
  // the work folder. A codec that cannot be loaded only makes every later extraction fail. Returns
  // whether the work folder's last level could be created.
  bool Init(oqcCryptoModule* module, bool useTls, const oq::cmn::oqString& codecPath);
  // As Init, for an agent at agentPath instead of the running executable.
  bool Init(oqcCryptoModule* module, bool useTls, const oq::cmn::oqString& codecPath,
            const oq::cmn::oqString& agentPath);
  oq::cmn::oqString GetLastError() const;
  // Sets the bounds of transfers and extractions to the build's settings (done by construction and Init).
  void SetDefaultBounds();

  // The work folder for an agent folder (ending in '/'): the first of "update", "update01" ..
  // "update09" where nothing exists (a link or file there is never used); when all are taken, the
  // first that is a folder of this process's user writable by no one else; then "/install/temp".
  // "" when no name can serve. Creates nothing.
  static oq::cmn::oqString ChooseWorkFolder(const oq::cmn::oqString& agentFolder);
  // Creates the work folder's three levels (the chosen name, install, temp) with mode 0700; a level
  // that exists must be a folder of this process's user writable by no one else. Whether all three
  // are in place; false for an empty workFolder.
  bool CreateWorkFolder();
  // Removes the work folder's levels that are empty, from temp up to the chosen name, each only while
  // it is a private folder of this process's user; the first level that holds anything stays, with
  // the levels above it. Done by destruction, so a run never leaves an empty work folder behind.
  void RemoveEmptyWorkFolders() const;

  // --- Fetch, verify and unpack ------------------------------------------------------------------
  // Both run in a sandboxed worker (oqSandboxWorker.h); the agent only moves what it produced into
  // place. Copies a "file://" URL, or transfers an HTTP(S) URL, into localPath. 0 when localPath holds the
  // resource; 1 otherwise with lastError set (what a server answered stays in localPath).
  // The transfer is bounded by documentCap.
  oq::cmn::oqUInt32 Fetch(const oq::cmn::oqString& url, const oq::cmn::oqString& localPath);
  // As Fetch, bounded by maxBytes (a larger file:// source is not copied; an HTTP transfer stops;
  // either way fetchRefusedSize tells the size).
  // Every HTTP transfer also ends after connectTimeoutMs without a connection, when it stays
  // below lowSpeedLimit for lowSpeedTime, and after transferTimeoutS in all (or when the run's budget
  // is spent); lastError then carries the transfer code, or the worker's failure.
  oq::cmn::oqUInt32 Fetch(const oq::cmn::oqString& url, const oq::cmn::oqString& localPath,
                          oq::cmn::oqUInt64 maxBytes);
  // Sets the HTTP client's connection, speed, duration and size bounds for the next transfer.
  void ApplyTransferBounds(oq::cmn::oqUInt64 maxBytes);
  // The steady clock in milliseconds, and the time since Init.
  static oq::cmn::oqUInt64 SteadyNowMs();
  oq::cmn::oqUInt64 RunElapsedMs() const;
  // The deadline of the next worker job: transferTimeoutS, or what is left of the run's budget when
  // that is less. False, with budgetSpent and lastError "[Run][budget of N s spent]", when nothing is.
  bool JobDeadline(oq::cmn::oqUInt32& timeoutMs);
  // Unpacks the archive in a worker and moves what it wrote into folder (extractCallback->writtenPaths
  // lists it): everything, or with documentName only that document and its signature, from an archive
  // that holds nothing else. False, leaving nothing, otherwise; a worker that did not report leaves
  // its failure in lastError.
  bool UnpackInWorker(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& folder,
                      oq::cmn::oqUInt64 maxBytes, const oq::cmn::oqString& documentName);
  // Unpacks the archive into folder with the archive password, writing at most documentCap bytes.
  // 0, or 3.
  oq::cmn::oqUInt32 Extract(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& folder);
  // As Extract, writing at most maxBytes and extractMaxItems items; past either it stops. A failed
  // extraction deletes every file it wrote.
  oq::cmn::oqUInt32 Extract(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& folder,
                            oq::cmn::oqUInt64 maxBytes);
  // Downloads, checks and unpacks the entry's archive into the work folder, up to the policy's
  // retryCount attempts; first, once, the entry's delta for the installed file (DownloadDelta), when
  // there is one. 0, or 1, 2, 3, 5; 10 for an unresolved destination.
  oq::cmn::oqUInt32 DownloadFile(const oqsUpdateFile& file);
  // Replaces the entry's destination with its unpacked file, up to retryCount attempts, and records
  // it in serviceFiles (and its backup in serviceBackups). Only the bytes DownloadFile accepted are
  // installed: the accepted file itself, or a copy hashed as it is made (an unpacked file that is no
  // longer the entry's size and digest is not installed). 0, or 10.
  oq::cmn::oqUInt32 InstallFile(const oqsUpdateFile& file);
  // When the entry lists a delta whose base is the installed file, rebuilds the file from it into the
  // unpacked file's place, checked and accepted as DownloadFile accepts an unpacked one: the delta
  // fetched up to its published size and digest, applied against the installed file (mapped, only when
  // it is a regular file of this process's user that no one else may write), the result of the entry's
  // size and SHA-256 (and vouched for by the manifest for a version-managed file). 0 then; otherwise a
  // non-zero result with nothing left behind: the caller fetches the archive. Each failure is noted on
  // standard error, and so is each success with the bytes it spared.
  oq::cmn::oqUInt32 DownloadDelta(const oqsUpdateFile& file);
  // The staged delta of an entry.
  oq::cmn::oqString GetStagedDeltaPath(const oqsUpdateFile& file, const oqsFileDelta& delta) const;
  // One line on standard error: what the run chose, not a failure of it.
  static void Note(const oq::cmn::oqString& line);
  // What unpacking the entry's archive may write: the entry's size, or the sum of the sizes of the
  // policy's entries unpacked from the same staged archive when that is more.
  oq::cmn::oqUInt64 UnpackBound(const oqsUpdateFile& file) const;
  // 0 when the install manifest vouches for the file at path; 5 otherwise.
  oq::cmn::oqUInt32 CheckFileIntegrity(const oq::cmn::oqString& path);
  // A destination that still starts with "$": its "$loghome$" could not be resolved (no console
  // user, or no home folder). Such an entry fails with "[Path][%s][no console user]" (result 10)
  // and nothing is fetched or installed for it.
  static bool IsUnresolvedDestination(const oq::cmn::oqString& destination);
  // The staged archive, unpacked file and download URL of an entry.
  oq::cmn::oqString GetStagedArchivePath(const oqsUpdateFile& file) const;
  oq::cmn::oqString GetUnpackedFilePath(const oqsUpdateFile& file) const;
  oq::cmn::oqString GetDownloadUrl(const oqsUpdateFile& file) const;

  // --- A service's files in one batch ------------------------------------------------------------
  // Before a service's entries are installed one by one: stages every entry's file beside its
  // destination, records the destinations and then the staged files in the journal (two saves for the
  // whole service), makes the backups, and flushes the staged files and each folder once, so that
  // each install is then one rename whose folder is flushed with the others' (FlushPlaced). Skipped
  // for a service whose files run script lines of their own (a line may change what the files after
  // it find). Whatever cannot be prepared is left to the entry's own install, which does it as
  // before; nothing of the destinations changes here.
  void PrepareService(const oqsUpdateService& service);
  // The preparation waiting for the entry's install; null when there is none.
  PreparedFile* FindPrepared(const oqsUpdateFile& file);
  // One attempt to install the entry: its prepared file renamed over its destination (the folder's
  // flush deferred). False when it is no longer the file recorded or the rename fails: the
  // preparation is given up (a moved file goes back to the unpacked name) and the entry's further
  // attempts install it on their own.
  bool PlacePrepared(PreparedFile& prepared);
  // Flushes the folders of the renames PlacePrepared made, each tried twice (a moved file has no
  // other name to retry from). False, with lastError naming a destination in the folder, when a flush
  // failed: the service must not be committed.
  bool FlushPlaced();
  // Gives up every preparation not yet renamed into place: moved files go back to their unpacked
  // names, copies are removed.
  void DropPrepared();

  // --- Service transaction -----------------------------------------------------------------------
  // Forgets the destinations of the previous service; called when a service's installation starts.
  void BeginService();
  // After a failed service: every destination the service touched gets its previous content back
  // (one that did not exist before is removed) and the newly installed content lies at its
  // ".velm.bak" name. Each step is retried; a destination that cannot be undone is added to
  // lastError (", [RollBack][DestPath][...]") and stays in the journal for the next start-up.
  // Empties serviceFiles, serviceBackups and the journal.
  void RollBackService();
  // After a completed service: records the commit, deletes the backups of its destinations and the
  // journal. Empties serviceFiles, serviceBackups and the journal.
  void CommitService();
  // The journal entry of dest, recorded (crash-safely) before dest changes; null when it cannot be
  // recorded or a folder is in the way of dest's backup.
  oqcInstallJournal::Entry* JournalDestination(const oqsInstallTarget& target, const oq::cmn::oqString& dest);
  // Records (crash-safely) file as one the service puts at the entry's destination. False when it
  // could not be recorded: the file must not be put there then.
  bool RecordPlaced(oqcInstallJournal::Entry& entry, const struct stat& file);
  // One attempt to replace the entry's destination with the unpacked file, its old content kept at
  // its backup. The unpacked file moves into place when it is still the file the entry accepted and no
  // later entry of the service needs it (pendingUnpacked); otherwise it is cloned or copied, a copy
  // checked again as it is made.
  bool TryInstall(const oq::cmn::oqString& unpacked, const oqsUpdateFile& file);
  // The identity the unpacked file had when it was accepted for the size and digest `file` publishes,
  // when nothing has written it since; null otherwise.
  const oqsFileIdentity* AcceptedIdentity(const oq::cmn::oqString& unpacked, const oqsUpdateFile& file) const;
  // Forgets any acceptance of the file at path (or of that file wherever it is): the agent is about
  // to write it, or has, or moves it away.
  void ForgetAccepted(const oq::cmn::oqString& path);
  void ForgetAccepted(const oqsFileIdentity& file);

  // --- Scripts -----------------------------------------------------------------------------------
  // Runs the lines in order: built-in "$keyword$ argument" commands and background shell command
  // lines. No line's failure stops the others; "$updaterestart$" records the files the service has
  // installed so far as committed, starts the new agent and ends the process.
  void RunScripts(const std::vector<oq::cmn::oqString>& lines);

  // --- Policy ------------------------------------------------------------------------------------
  // Reads the sealed policy document at path into policy (extending a policy read before). 0; 12
  // for a policy that cannot be read or is incomplete; 1 when an indispensable redirection does not
  // arrive. policyError describes the failure where it can.
  oq::cmn::oqUInt32 LoadPolicy(const oq::cmn::oqString& path);
  // LoadPolicy's reading of the unsealed document text. The same results.
  oq::cmn::oqUInt32 ReadPolicyText(const oq::cmn::oqString& text);
  // The child "policy" of the cursor's element into policy (created when absent). 0, or 12 when
  // there is none. The cursor returns to the element it started from.
  oq::cmn::oqUInt32 ReadPolicyHeader(oq::cmn::oqcMarkup& xml);
  // The script lines of the child named name into lines (unchanged when there is no such child).
  void ReadScripts(oq::cmn::oqcMarkup& xml, const oq::cmn::oqString& name, std::vector<oq::cmn::oqString>& lines);
  // The "service" children of the cursor's element into policy. 0, or the first failure.
  oq::cmn::oqUInt32 ReadServices(oq::cmn::oqcMarkup& xml);
  // The "file" children of the cursor's element into service. 0, or 12.
  oq::cmn::oqUInt32 ReadFiles(oq::cmn::oqcMarkup& xml, oqsUpdateService& service);
  // Unpacks a redirection archive into the work folder when it holds exactly its document and, at
  // most, the document's signature (documentName + ".sig"): only those are written. False, writing
  // nothing, for any other archive or one that cannot be read.
  bool ExtractRedirection(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& documentName);
  // Fetches, unpacks and reads the "fileRedirection" children's documents into service. 0, 1 or 12.
  oq::cmn::oqUInt32 ReadRedirections(oq::cmn::oqcMarkup& xml, oqsUpdateService& service);
  // The unsealed text of one redirection document: its "file" entries into service. 0, or 12 with
  // policyError naming archivePath (text that is no XML) or documentPath (no "fileRedirection" root).
  oq::cmn::oqUInt32 ReadRedirectionText(const oq::cmn::oqString& text, oqsUpdateService& service,
                                        const oq::cmn::oqString& archivePath, const oq::cmn::oqString& documentPath);

  // --- Trust in documents ------------------------------------------------------------------------
  // When the build verifies policy signatures (otherwise these checks pass and the state is neither
  // read nor written):
  // Fetches url + ".sig" (at most kMaxSignatureFileSize bytes) into localPath + ".sig", checks that the
  // keys of the current root's policy role signed it (threshold) and that it names this product, role and place, then
  // fetches url into localPath, taking no more than the signed size, and requires the signed size and
  // SHA-256. Nothing of the archive is parsed before that. DOCUMENT_REFUSED with reason "signature
  // missing", "signature invalid", "signed for another product|role|place", "signed size N out of
  // bounds" or "archive differs from its signature"; DOCUMENT_UNREADABLE when the signature file or the
  // archive does not arrive (lastError set). Without signatures in the build: a plain Fetch.
  oqeDocumentRead FetchSignedArchive(const oq::cmn::oqString& url, const oq::cmn::oqString& localPath,
                                     const oq::cmn::oqString& role, const oq::cmn::oqString& place,
                                     oq::cmn::oqString& reason);
  // The place a policy archive is signed for: its path below the agent's folder ("tvginst.oqc.7z",
  // "update/kernel_version/21/tvginst.oqc.7z"), or its file name when it lies elsewhere.
  oq::cmn::oqString PolicyPlace(const oq::cmn::oqString& policyUrl) const;
  // Reads the sealed document at path (from an archive already authenticated) and unseals it into text
  // (up to the first zero byte). DOCUMENT_UNREADABLE when it cannot be read or unsealed.
  oqeDocumentRead ReadSignedDocument(const oq::cmn::oqString& path, oq::cmn::oqString& text,
                                     oq::cmn::oqString& reason);
  // Checks the attributes "serial" (not below the one recorded in state for url, nor below minSerial;
  // absent counts as 0) and "expires" (present and not reached yet) of the cursor's element; url is
  // empty for the policy. On success the serial is recorded in the state file at once (RecordSerial);
  // otherwise false with reason ("serial 4 below 7", "serial 4 below 7 named by the policy", "expires
  // missing", "expired <expires>", "serial malformed", "expires malformed", "serial not recorded").
  bool CheckFreshness(oq::cmn::oqcMarkup& xml, const oq::cmn::oqString& url, oq::cmn::oqUInt64 minSerial,
                      oq::cmn::oqString& reason);
  // The same for the root element named root of the document text. A text without that root passes:
  // its reader refuses it.
  bool CheckFreshness(const oq::cmn::oqString& text, const oq::cmn::oqString& root, const oq::cmn::oqString& url,
                      oq::cmn::oqUInt64 minSerial, oq::cmn::oqString& reason);
  // Raises the recorded serial of url to serial and writes the state file crash-safely when that
  // changes it. False with reason "serial not recorded" (and stateNotWritten set) when it cannot be written.
  bool RecordSerial(const oq::cmn::oqString& url, oq::cmn::oqUInt64 serial, oq::cmn::oqString& reason);
  // The state file beside the agent.
  oq::cmn::oqString GetStatePath() const;
  // Reads the state file into state (missing: empty). False with lastError
  // "[State][tvgstate.oqc][unreadable]" when it exists but cannot be read, unsealed or parsed.
  bool LoadState();

  // --- Root of trust -----------------------------------------------------------------------------
  // The stored root file beside the agent.
  oq::cmn::oqString GetRootPath() const;
  // Sets trustedRoot to the higher of the stored root (tvgroot.oqc) and the built-in one, rootUrl to
  // the stored update URL, and documentKeys to trustedRoot's policy role. False with lastError "[Root][tvgroot.oqc][unreadable]" when the
  // stored file exists but cannot be unsealed or read, or is another product's.
  bool LoadRoot();
  // Walks the chain from base (a URL or file:// folder ending in '/'): root N+1, N+2, ... at
  // base + "root/N.root" with its signatures in "N.root.sig", at most kMaxRootWalk of them; a version
  // that does not arrive ends the walk. Each one accepted (oqfCheckNextRoot) is stored crash-safely at
  // once and becomes trustedRoot. UPDATE_OK; UPDATE_ERR_POLICY with lastError "[Root][root N][reason]"
  // for a root that arrives and is refused (also "too large" past kMaxRootFileSize, "signature missing");
  // UPDATE_ERR_STATE with "[Root][tvgroot.oqc][not written]".
  oq::cmn::oqUInt32 WalkRoots(const oq::cmn::oqString& base);
  // Seals root and url (oqfFormatStoredRoot) into tvgroot.oqc crash-safely. False with lastError
  // "[Root][tvgroot.oqc][not written]", the file as it was.
  bool SaveRoot(const oqsRoot& root, const oq::cmn::oqString& url);
  // UPDATE_OK while trustedRoot has not expired; otherwise UPDATE_ERR_POLICY with lastError
  // "[Root][root N][expired <expires>]".
  oq::cmn::oqUInt32 CheckRootExpiry();
  // After the policy archive at archivePath was accepted: walks the chain at the update URL its
  // document at policyPath names (when it names one), checks the newest root's expiry, and, when the
  // walk raised the root, judges the policy's signature file again against the new keys (a key the new
  // root left out no longer counts). Then remembers the update URL in tvgroot.oqc when it changed.
  // UPDATE_OK, or a run result with lastError set.
  oq::cmn::oqUInt32 FollowRootsOfPolicy(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& policyPath,
                                        const oq::cmn::oqString& policyUrl);
  // The policy archive's signature file (archivePath + ".sig") judged against documentKeys again.
  // UPDATE_OK, or UPDATE_ERR_POLICY with the policy's refusal in lastError.
  oq::cmn::oqUInt32 JudgePolicyAgain(const oq::cmn::oqString& archivePath, const oq::cmn::oqString& policyPath,
                                     const oq::cmn::oqString& policyUrl);

  // --- Run ---------------------------------------------------------------------------------------
  // The whole run for the policy archive at policyUrl. A run result. Each document's serial is recorded
  // in the state file as soon as the document is accepted. A run that completes (or selects nothing)
  // deletes the work folder's content; a failed run leaves it for inspection (the policy archive, the
  // failed service's staged archives and unpacked files).
  oq::cmn::oqUInt32 Run(const oq::cmn::oqString& policyUrl);
  // Marks the service's out-of-date entries selected; whether any entry is selected.
  bool SelectFiles(oqsUpdateService& service);
  // Whether the entry is out of date by its update type.
  bool NeedsUpdate(const oqsUpdateFile& file);
  // The manifest's version of the file at path against version: an oqeVersionDecision, or 0.
  oq::cmn::oqUInt32 CompareInstalledVersion(const oq::cmn::oqString& path, const oq::cmn::oqString& version);
  // Downloads every selected entry of the service, then installs them in order. A run result. The
  // staged archives and unpacked files of a failed service stay in the work folder.
  oq::cmn::oqUInt32 InstallService(oqsUpdateService& service);
};
