// The main window's notebook tree and note list.

#include "notebook/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QIcon>
#include <QTreeWidget>

#include "notebook/logic/NoteTree.h"

namespace notebook {

namespace {

// The tree's pictures by image index (only their numbering matters).
QIcon TreeImage(int image) {
    // Both protected states share one picture, while plain and external folders have different
    // ones for closed and open. Indexes without a case of their own get the default icon.
    QStyle* st = QApplication::style();
    switch (image) {
        case imgFolder: return st->standardIcon(QStyle::SP_DirClosedIcon);
        case imgFolderOpen: return st->standardIcon(QStyle::SP_DirOpenIcon);
        case imgProtected:
        case imgProtectedOpen: return st->standardIcon(QStyle::SP_DirLinkIcon);
        case imgTrash: return st->standardIcon(QStyle::SP_TrashIcon);
        case imgExternal: return st->standardIcon(QStyle::SP_DriveHDIcon);
        case imgExternalOpen: return st->standardIcon(QStyle::SP_DriveNetIcon);
        case imgPasswordManager: return st->standardIcon(QStyle::SP_MessageBoxWarning);
        case imgCalendar: return st->standardIcon(QStyle::SP_FileDialogDetailedView);
        case imgContacts: return st->standardIcon(QStyle::SP_FileDialogContentsView);
        default: return st->standardIcon(QStyle::SP_BrowserReload);
    }
}

// The image index is stored under UserRole besides setting the icon, because NodeInfo and
// RefreshList recognise a node's kind by that number. A node made in another way would read as
// index 0.
QTreeWidgetItem* NewNode(const QString& text, int image) {
    auto* item = new QTreeWidgetItem({text});
    item->setData(0, Qt::UserRole, image);
    item->setIcon(0, TreeImage(image));
    return item;
}

// Counts the ancestors: top-level nodes are level 0, folders directly below the root level 1.
int NodeLevel(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return level;
}

// Display names from the first level below the root down to node.
QStringList NodeNames(const QTreeWidgetItem* node) {
    // The loop stops at the node without a parent, so the root's name isn't included and a
    // top-level node gives an empty list. For root > Work > Plans the result is Work, Plans. A
    // null node gives an empty list too.
    QStringList names;
    for (const QTreeWidgetItem* n = node; n && n->parent(); n = n->parent()) names.prepend(n->text(0));
    return names;
}

// Describes the node in plain values, so the logic needs no tree widget. node must not be null.
// Its index counts among its siblings, or among the top-level items if it has no parent.
TNodeInfo NodeInfo(const QTreeWidget* tree, QTreeWidgetItem* node) {
    TNodeInfo info;
    info.Level = NodeLevel(node);
    info.Image = node->data(0, Qt::UserRole).toInt();
    info.Text = node->text(0);
    info.Path = NodeNames(node);
    info.IndexInParent = node->parent() ? node->parent()->indexOfChild(node) : tree->indexOfTopLevelItem(node);
    info.HasChildren = node->childCount() > 0;
    return info;
}

void ExpandAll(QTreeWidgetItem* item) {
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) ExpandAll(item->child(i));
}

}  // namespace

// --- the tree and the note list ------------------------------------------------------

void TMainWindow::AddFolderNodes(QTreeWidgetItem* parent, const std::vector<TFolderNode>& nodes) {
    // Children are added in the model's order, so a position in the model is also the position in
    // the tree; populateandexpand depends on that.
    for (const TFolderNode& n : nodes) {
        QTreeWidgetItem* item = NewNode(n.Text, n.Protected ? imgProtected : imgFolder);
        parent->addChild(item);
        AddFolderNodes(item, n.Children);
    }
}

// Replaces the whole tree, so pointers to earlier nodes are invalid afterwards. The root with the
// user's folders always comes first and the fixed nodes follow it at the same level.
void TMainWindow::ShowTree(const TTreeModel& model) {
    // 96 dots per inch is assumed when the window has no screen.
    const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    TreeView1->setStyleSheet(u"QTreeView::item { height: %1px; }"_qs.arg(TreeItemHeight(dpi)));
    // Clearing and filling would otherwise report changes of the current node while the tree is
    // half built. Nobody is told of the rebuild, so the caller must select a node itself if one is
    // wanted.
    const QSignalBlocker quiet(TreeView1);
    TreeView1->clear();
    QTreeWidgetItem* root = NewNode(model.RootText, imgFolder);
    TreeView1->addTopLevelItem(root);
    AddFolderNodes(root, model.Folders);
    for (const TTreeTopNode& n : model.Fixed) TreeView1->addTopLevelItem(NewNode(n.Text, n.Image));
    root->setExpanded(true);
}

// Rows appear in the order given. InsertListItem later finds its place by comparing with them, so
// items should arrive in display order. Each new item enters the list through its constructor, and
// the list owns it.
void TMainWindow::ShowList(const QStringList& items, const QString& hint) {
    documents->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& t : items) new QListWidgetItem(icon, t, documents);
    documents->setToolTip(hint);
}

void TMainWindow::ClearList() { documents->clear(); }

QString TMainWindow::getNodePath(QTreeWidgetItem* Node, const QString& Tail) const {
    QStringList ancestors = NodeNames(Node);
    // The node's own name is dropped, leaving the folder that contains it: for root > Work > Plans
    // the path is built from Work alone. Tail is appended as it is, without a separator.
    // getUserFolder, by contrast, uses all the names.
    if (!ancestors.isEmpty()) ancestors.removeLast();
    return NodeFolderPath(AppPrefs.NoteFolder, ancestors) + Tail;
}

QString TMainWindow::getUserFolder(QTreeWidgetItem* Node) const { return UserFolderPath(NodeNames(Node)); }

// UpdateDocuments is passed through to the logic; a null node, as when the selection is cleared,
// is ignored.
void TMainWindow::ProcessTreeViewChange(QTreeWidgetItem* Node, bool UpdateDocuments) {
    if (Node) FLogic->NodeChanged(NodeInfo(TreeView1, Node), UpdateDocuments);
}

// X and Y are viewport coordinates. A point outside gives false and leaves Folder untouched. A
// point inside but below the last node gives true, and the logic decides what "no node" means for
// Folder.
bool TMainWindow::getNodeInfo(int X, int Y, TActualFolder& Folder) {
    const QPoint p(X, Y);
    if (!TreeView1->viewport()->rect().contains(p)) return false;
    QTreeWidgetItem* node = TreeView1->itemAt(p);
    const TNodeInfo info = node ? NodeInfo(TreeView1, node) : TNodeInfo{};
    Folder = FLogic->FolderOfNode(node ? &info : nullptr);
    return true;
}

void TMainWindow::populateandexpand() {
    // Text and level are copied before the rebuild because the old items are deleted by it and
    // selected would dangle.
    const QTreeWidgetItem* selected = TreeView1->currentItem();
    const QString text = selected ? selected->text(0) : QString();
    const int level = selected ? NodeLevel(selected) : 0;
    PopulateTreeView();
    QTreeWidgetItem* root = TreeView1->topLevelItem(0);
    if (!root) return;
    root->setExpanded(true);
    // The branch is an index among the model's top folders, which matches the root's children.
    // That branch is opened at all depths; without a match only the root stays open.
    if (const auto branch = BranchToReopen(FLogic->Tree().Model(), text, level)) ExpandAll(root->child(*branch));
}

void TMainWindow::DocumentsClick(bool shiftDown, bool altDown) {
    FLogic->ListClicked(shiftDown, altDown, opnewwi->isChecked());
}

QStringList TMainWindow::ListItems() const {
    QStringList out;
    for (int i = 0; i < documents->count(); ++i) out << documents->item(i)->text();
    return out;
}

TListState TMainWindow::ListState() const {
    // Without a current row, CurrentRow is -1 and the other current fields keep their defaults. A
    // current row need not be selected, so both facts are reported.
    TListState s;
    s.CurrentRow = documents->currentRow();
    if (const QListWidgetItem* current = documents->currentItem()) {
        s.CurrentSelected = current->isSelected();
        s.CurrentText = current->text();
    }
    s.SelectedCount = static_cast<int>(documents->selectedItems().size());
    return s;
}

// Only the selection changes, the current row stays where it is. An index outside the list just
// clears the selection.
void TMainWindow::SelectOnlyListItem(int index) {
    documents->clearSelection();
    if (QListWidgetItem* item = documents->item(index)) item->setSelected(true);
}

void TMainWindow::FocusList() { documents->setFocus(); }

// The first top-level node is the root. If it is already current, no change signal follows.
void TMainWindow::SelectFirstTreeNode() {
    if (TreeView1->topLevelItemCount() > 0) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TMainWindow::FocusTree() { TreeView1->setFocus(); }

}  // namespace notebook
