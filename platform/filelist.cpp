/*
 * Reads a folder into a packed, sorted set of names and shows it in a list view without holding up
 * the user interface. A refresh empties the list and starts a worker that filters and sorts; the
 * worker then posts a finish to the interface thread, which joins it and moves the names into the
 * model. Calls that need the entries sooner do that last step themselves. One pending listing at
 * most is kept, and a generation number tells its finish from those of listings called off.
 */
#include "platform/filelist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "imaging/threads.h"

namespace lumaq {

namespace {

// "*.ext" with no other wildcard in "ext" can be compared as a plain suffix.
bool isSuffixPattern(const QString& pattern) {
    // At least one character must follow "*.", so "*." alone goes to the regular expressions.
    if (pattern.size() < 3 || !pattern.startsWith(QStringLiteral("*."))) {
        return false;
    }
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\') {
            return false;
        }
    }
    return true;
}

ListingHook& listingHook() {
    static ListingHook hook;
    return hook;
}

// The second comparison gives names that differ only in case a fixed order: "a.gif" comes before
// "B.gif", while "A.gif" comes before "a.gif" because the folded comparison ties.
bool sortsBefore(QStringView a, QStringView b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a.compare(b, Qt::CaseSensitive) < 0;
}

}  // namespace

// Sorts each pattern into the cheapest test that can decide it. "*.gif; *.jp?g" gives the suffix
// ".gif" and one regular expression; a mask with no patterns matches nothing.
FileMask::FileMask(const QString& mask) {
    for (const QString& raw : mask.split(u';', Qt::SkipEmptyParts)) {
        const QString pattern = raw.trimmed();
        if (pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*")) {
            all_ = true;
        } else if (isSuffixPattern(pattern)) {
            suffixes_.push_back(pattern.mid(1));
        } else {
            QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
            re.optimize();
            others_.push_back(std::move(re));
        }
    }
}

bool FileMask::matches(QStringView name) const {
    if (all_) {
        return true;
    }
    for (const QString& suffix : suffixes_) {
        if (name.endsWith(suffix, Qt::CaseInsensitive)) {
            return true;
        }
    }
    for (const QRegularExpression& re : others_) {
        if (re.match(name).hasMatch()) {
            return true;
        }
    }
    return false;
}

void setListingHook(ListingHook hook) {
    listingHook() = std::move(hook);
}

bool matchesMask(const QString& name, const QString& mask) {
    return FileMask(mask).matches(name);
}

// Adding "a.gif" and then "bc.png" leaves 11 units of text, the ends 5 and 11 and the order 0, 1.
// Offsets are 32 bits wide, so the text of one listing has to stay below 2^32 units.
void FileNames::append(QStringView name) {
    text_.insert(text_.end(), name.utf16(), name.utf16() + name.size());
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    order_.push_back(static_cast<uint32_t>(order_.size()));
}

// Only the order is permuted; the text and its end offsets stay where they are, since raw() finds
// a name by its place of insertion.
void FileNames::sort() {
    std::sort(order_.begin(), order_.end(),
              [this](uint32_t a, uint32_t b) { return sortsBefore(raw(a), raw(b)); });
}

std::size_t FileNames::overheadBytes() const {
    return (text_.capacity() - text_.size()) * sizeof(char16_t) +
           (ends_.capacity() + order_.capacity()) * sizeof(uint32_t);
}

FileNames listFileNames(const QString& folder, const QString& mask,
                        const std::atomic<bool>* cancel) {
    FileNames names;
    const FileMask filter(mask);
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened gives the same empty result as one with no matching files.
    if (dir == nullptr) {
        return names;
    }
    // The descriptor belongs to the directory stream, and closedir() closes it.
    const int fd = dirfd(dir);
    QString wide;
    while (const dirent* entry = readdir(dir)) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        const char* bytes = entry->d_name;
        // Links count by what they point to.
        if (entry->d_type != DT_REG) {
            // Some file systems report no entry type, so those entries are looked up as links are.
            // Other types are skipped without the cost of a stat.
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
                continue;
            }
            struct stat st {};
            // The name is resolved relative to the open folder, and with flags of 0 the call
            // follows links. A link whose target is missing fails here and is left out.
            if (fstatat(fd, bytes, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
        }
        const std::size_t length = std::strlen(bytes);
        bool ascii = true;
        for (std::size_t i = 0; i < length && ascii; ++i) {
            ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
        }
        // ASCII bytes have the same values in UTF-16, so they are widened directly into a string
        // reused between entries; other names need the real decoder.
        if (ascii) {
            wide.resize(static_cast<qsizetype>(length));
            char16_t* out = reinterpret_cast<char16_t*>(wide.data());
            for (std::size_t i = 0; i < length; ++i) {
                out[i] = static_cast<unsigned char>(bytes[i]);
            }
        } else {
            wide = QFile::decodeName(QByteArray(bytes, static_cast<qsizetype>(length)));
        }
        if (filter.matches(wide)) {
            names.append(wide);
        }
    }
    closedir(dir);
    names.sort();
    return names;
}

QStringList listFiles(const QString& folder, const QString& mask) {
    const FileNames names = listFileNames(folder, mask);
    QStringList list;
    list.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        list.push_back(names.at(i).toString());
    }
    return list;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : names_.size();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return names_.at(index.row()).toString();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void FileListModel::setNames(FileNames names) {
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
}

// One listing on the worker thread; the names are the worker's until it has ended.
struct FileListBox::Listing {
    // Compared in finish() with the number carried by the posted call.
    uint64_t generation = 0;
    std::atomic<bool> cancel{false};
    FileNames names;
    threads::Crew worker;
};

FileListBox::FileListBox(QWidget* parent) : QListView(parent), model_(new FileListModel(this)) {
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Keeps right clicks coming to mousePressEvent() instead of becoming context menu events here
    // or in the parent.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Every row is one line of text, so the view need not measure each one.
    setUniformItemSizes(true);
}

FileListBox::~FileListBox() {
    cancelListing();
}

void FileListBox::setDirectory(const QString& folder) {
    directory_ = folder;
    refresh();
}

void FileListBox::setMask(const QString& mask) {
    mask_ = mask;
    refresh();
}

// Sets the flag and then waits for the worker, which checks it before each directory entry. The
// join has to come before the reset, because the worker writes into the Listing.
void FileListBox::cancelListing() {
    if (pending_) {
        pending_->cancel = true;
        try {
            pending_->worker.join();
        } catch (...) {
            // What went wrong with a listing no longer wanted does not matter.
        }
        pending_.reset();
    }
}

// The old listing is stopped before anything is cleared, so its names cannot turn up in the new
// list. With no folder set, listed() is emitted before this returns; otherwise it comes when the
// names are adopted.
void FileListBox::refresh() {
    cancelListing();
    model_->setNames({});
    setCurrentIndex(QModelIndex());
    selectionModel()->clear();
    if (directory_.isEmpty()) {
        emit listed();
        return;
    }
    auto listing = std::make_unique<Listing>();
    // If listing 4 has already posted its finish when a refresh starts listing 5, finish(4) no
    // longer matches and does nothing.
    listing->generation = ++generation_;
    Listing* l = listing.get();
    // The box outlives the worker (its destructor joins it); a posted finish is dropped
    // with the box.
    std::function<void()> work = [this, l, folder = directory_, mask = mask_,
                                  hook = listingHook()] {
        l->names = listFileNames(folder, mask, &l->cancel);
        if (hook) {
            hook(l->cancel);
        }
        if (!l->cancel) {
            // Queued to the box, so finish() runs in the interface thread, where the model and the
            // view may be touched.
            QMetaObject::invokeMethod(
                this, [this, generation = l->generation] { finish(generation); },
                Qt::QueuedConnection);
        }
    };
    if (!l->worker.start(work)) {
        // No thread to be had: the folder is read here, and the list fills all the same.
        work();
    }
    // Storing this after the start is early enough: the finish is queued to this same thread and
    // cannot run before control is back in the event loop.
    pending_ = std::move(listing);
}

void FileListBox::finish(uint64_t generation) {
    if (pending_ && pending_->generation == generation) {
        adopt();
    }
}

// Taking the listing out of pending_ first means that a slot of listed() which calls count() does
// not come back in here. The join comes before the names are read, as until then they belong to
// the worker. It is const because const queries such as count() end up here, hence the mutable
// member and the cast.
void FileListBox::adopt() const {
    std::unique_ptr<Listing> done = std::move(pending_);
    done->worker.join();
    auto* self = const_cast<FileListBox*>(this);
    self->model_->setNames(std::move(done->names));
    self->selectionModel()->clear();
    emit self->listed();
}

// The finish still queued for this listing later finds nothing pending, so listed() is not emitted
// twice.
void FileListBox::settle() const {
    if (pending_) {
        adopt();
    }
}

int FileListBox::count() const {
    settle();
    return model_->rowCount();
}

// Does not wait for a listing: while one runs the list is empty and the result is -1.
int FileListBox::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void FileListBox::setCurrentRow(int row) {
    setCurrentRow(row, QItemSelectionModel::SelectCurrent);
}

void FileListBox::setCurrentRow(int row, QItemSelectionModel::SelectionFlags command) {
    settle();
    selectionModel()->setCurrentIndex(model_->index(row), command);
}

void FileListBox::setSelected(int row, bool selected) {
    settle();
    const QModelIndex index = model_->index(row);
    if (index.isValid()) {
        selectionModel()->select(
            index, selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }
}

// Adds up the rows of the selected ranges, so 3 to 5 and 8 to 8 give 3 + 1 = 4. Like isSelected(),
// it does not wait for a listing.
int FileListBox::selCount() const {
    int n = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        n += range.height();
    }
    return n;
}

bool FileListBox::isSelected(int index) const {
    return index >= 0 && index < model_->rowCount() &&
           selectionModel()->isSelected(model_->index(index));
}

QString FileListBox::itemText(int index) const {
    settle();
    return index >= 0 && index < model_->rowCount() ? model_->names().at(index).toString()
                                                    : QString();
}

QString FileListBox::fileName() const {
    const int index = currentRow();
    if (!isSelected(index)) {
        return {};
    }
    QString path = directory_;
    // The root already ends in a slash: "/" gives "/a.gif", while "/data" gives "/data/a.gif".
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    return path + itemText(index);
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
    // As on the design platform, only the left button selects.
    if (event->button() == Qt::LeftButton) {
        QListView::mousePressEvent(event);
    }
    // Emitted after the base class has handled a left press, so listeners see the new selection.
    const QPoint at = event->position().toPoint();
    emit mouseDown(event->button(), at.x(), at.y());
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    QListView::mouseReleaseEvent(event);
    emit selectionClick();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QListView::mouseDoubleClickEvent(event);
        emit dblClick();
    }
}

// Equal range lists settle the common case cheaply. Otherwise both sides are expanded to sorted
// rows without duplicates, so that 2 to 3 plus 4 to 4 equals 2 to 4.
bool FileListBox::selectionChangedSince(const QItemSelection& before) const {
    const QItemSelection now = selectionModel()->selection();
    if (now == before) {
        return false;
    }
    // The same rows may be held as other ranges.
    auto rows = [](const QItemSelection& s) {
        std::vector<int> out;
        for (const QItemSelectionRange& range : s) {
            for (int r = range.top(); r <= range.bottom(); ++r) {
                out.push_back(r);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    return rows(now) != rows(before);
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
    emit keyDown(event->key());
    // The state is noted after keyDown() was emitted, so what its listeners change does not count
    // as the key's own effect. A key that moves nothing, such as Down on the last row, gives no
    // selectionClick().
    const int currentBefore = currentRow();
    const QItemSelection selectionBefore = selectionModel()->selection();
    QListView::keyPressEvent(event);
    if (currentRow() != currentBefore || selectionChangedSince(selectionBefore)) {
        emit selectionClick();
    }
}

}  // namespace lumaq
