#pragma once

#include <cassert>
#include <cmath>
#include <functional>
#include <utility>

namespace qvl::bricks::reference {

// A frozen copy of the brick R-tree as it was before its memory layout changed: the store must
// keep building exactly this tree, so tests replay the same operations against both.
//
// Guttman's R-tree (1984) with the quadratic split over inclusive integer boxes.
//
// The shape of the tree decides the order in which searches report entries, and the brick
// store's first-match queries depend on that order, so every tie-break below is deliberate:
// do not swap in another split or another volume measure.
//
// Volumes are "spherical": the volume of the sphere around the box's half extents. Because the
// boxes are inclusive, a single cell has volume 0.
template <typename DataType, typename ElemType, int NumDims, typename ElemTypeReal, int MaxNodes, int MinNodes>
class RTree {
    static_assert(NumDims == 3, "the volume measure is written for three dimensions");
    static_assert(MinNodes > 0 && MinNodes <= MaxNodes / 2, "a split must be able to fill both halves");

public:
    struct Rect {
        ElemType min[NumDims];
        ElemType max[NumDims];
    };
    struct Node;
    // A child node (internal nodes) or a data value (leaves), in two separate fields.
    struct Branch {
        Rect rect;
        Node* child = nullptr;
        DataType data{};
    };
    struct Node {
        int count = 0; // entries in use
        int level = 0; // 0 for a leaf, the height above the leaves otherwise
        Branch branch[MaxNodes];
        bool isInternalNode() const { return level > 0; }
        bool isLeaf() const { return level == 0; }
    };

    RTree() : root(allocNode()) {}
    virtual ~RTree() { RemoveAllRec(root); }
    RTree(RTree const&) = delete;
    RTree& operator=(RTree const&) = delete;

    // Adds an entry with the box [min, max] (inclusive corners).
    void Insert(ElemType const* min, ElemType const* max, DataType const& data) {
        Branch branch;
        for (int axis = 0; axis < NumDims; axis++) {
            assert(min[axis] <= max[axis]);
            branch.rect.min[axis] = min[axis];
            branch.rect.max[axis] = max[axis];
        }
        branch.data = data;
        InsertRect(branch, 0);
    }

    // Removes the leaf entry holding `data`, looking only below boxes that overlap [min, max].
    // Nothing happens when there is no such entry.
    void Remove(ElemType const* min, ElemType const* max, DataType const& data) {
        Rect rect;
        for (int axis = 0; axis < NumDims; axis++) {
            rect.min[axis] = min[axis];
            rect.max[axis] = max[axis];
        }
        RemoveRect(rect, data);
    }

    // Calls `callback` for every entry whose box overlaps [min, max] (touching counts), in tree
    // order, until it answers false. Answers how many entries were reached; an empty callback
    // only counts.
    int Search(ElemType const* min, ElemType const* max, std::function<bool(DataType const&)> const& callback) const {
        if (callback)
            return searchEach(min, max, callback);
        return searchEach(min, max, [](DataType const&) { return true; });
    }

    // Search with the callback inlined; the same visiting order.
    template <typename Callback>
    int searchEach(ElemType const* min, ElemType const* max, Callback&& callback) const {
        Rect rect;
        for (int axis = 0; axis < NumDims; axis++) {
            rect.min[axis] = min[axis];
            rect.max[axis] = max[axis];
        }
        int found = 0;
        searchNode(root, rect, found, callback);
        return found;
    }

    // Frees every node and starts again from an empty leaf root.
    void RemoveAll() {
        RemoveAllRec(root);
        root = allocNode();
    }

    Node const* getRoot() const { return root; }

    // The spherical volume of a box (exposed for tests of the split rules).
    ElemTypeReal volume(Rect const& rect) const { return CalcRectVolume(rect); }

private:
    // Every branch of one split: the full node and the entry that did not fit.
    struct PartitionVars {
        static constexpr int notTaken = -1;
        int partition[MaxNodes + 1];
        int total = MaxNodes + 1;
        int minFill = MinNodes;
        int count[2] = {0, 0};
        Rect cover[2];
        ElemTypeReal area[2] = {0, 0};
        Branch branchBuf[MaxNodes + 1];
        Rect coverSplit;
        ElemTypeReal coverSplitArea = 0;
    };

    static Node* allocNode() { return new Node(); }
    static void freeNode(Node* node) { delete node; }

    void RemoveAllRec(Node* node) {
        if (node->isInternalNode())
            for (int index = 0; index < node->count; index++)
                RemoveAllRec(node->branch[index].child);
        freeNode(node);
    }

    ElemTypeReal CalcRectVolume(Rect const& rect) const {
        ElemTypeReal sumOfSquares = 0;
        for (int axis = 0; axis < NumDims; axis++) {
            ElemTypeReal halfExtent =
                (static_cast<ElemTypeReal>(rect.max[axis]) - static_cast<ElemTypeReal>(rect.min[axis])) *
                static_cast<ElemTypeReal>(0.5);
            sumOfSquares += halfExtent * halfExtent;
        }
        ElemTypeReal radius = static_cast<ElemTypeReal>(std::sqrt(sumOfSquares));
        return radius * radius * radius * unitSphereVolume;
    }

    static Rect CombineRect(Rect const& a, Rect const& b) {
        Rect combined;
        for (int axis = 0; axis < NumDims; axis++) {
            combined.min[axis] = a.min[axis] < b.min[axis] ? a.min[axis] : b.min[axis];
            combined.max[axis] = a.max[axis] > b.max[axis] ? a.max[axis] : b.max[axis];
        }
        return combined;
    }

    // Without short-circuits: branches that mispredict cost more than the few comparisons.
    static bool Overlap(Rect const& a, Rect const& b) {
        bool overlap = true;
        for (int axis = 0; axis < NumDims; axis++)
            overlap &= (a.min[axis] <= b.max[axis]) & (b.min[axis] <= a.max[axis]);
        return overlap;
    }

    static Rect NodeCover(Node const* node) {
        Rect rect = node->branch[0].rect;
        for (int index = 1; index < node->count; index++)
            rect = CombineRect(rect, node->branch[index].rect);
        return rect;
    }

    // Inserts a branch at `level` (0 for data, higher for the subtrees of eliminated nodes),
    // growing a new root when the old one splits.
    void InsertRect(Branch const& branch, int level) {
        Node* newNode = nullptr;
        if (InsertRectRec(branch, root, &newNode, level)) {
            Node* newRoot = allocNode();
            newRoot->level = root->level + 1;
            Branch side;
            side.rect = NodeCover(root);
            side.child = root;
            AddBranch(side, newRoot, nullptr);
            side.rect = NodeCover(newNode);
            side.child = newNode;
            AddBranch(side, newRoot, nullptr);
            root = newRoot;
        }
    }

    // True when `node` was split, with the split-off node in *newNode.
    bool InsertRectRec(Branch const& branch, Node* node, Node** newNode, int level) {
        if (node->level > level) {
            Node* otherNode = nullptr;
            int index = PickBranch(branch.rect, node);
            if (!InsertRectRec(branch, node->branch[index].child, &otherNode, level)) {
                node->branch[index].rect = CombineRect(branch.rect, node->branch[index].rect);
                return false;
            }
            node->branch[index].rect = NodeCover(node->branch[index].child);
            Branch side;
            side.child = otherNode;
            side.rect = NodeCover(otherNode);
            return AddBranch(side, node, newNode);
        }
        if (node->level == level)
            return AddBranch(branch, node, newNode);
        assert(false && "insertion below its target level");
        return false;
    }

    // True when the node was full and split.
    bool AddBranch(Branch const& branch, Node* node, Node** newNode) {
        if (node->count < MaxNodes) {
            node->branch[node->count] = branch;
            node->count++;
            return false;
        }
        assert(newNode);
        SplitNode(node, branch, newNode);
        return true;
    }

    // The branch needing the least volume increase; ties go to the smaller volume, then the
    // lower index.
    int PickBranch(Rect const& rect, Node const* node) const {
        int best = 0;
        ElemTypeReal bestIncrease = 0;
        ElemTypeReal bestArea = 0;
        for (int index = 0; index < node->count; index++) {
            Rect const& current = node->branch[index].rect;
            ElemTypeReal area = CalcRectVolume(current);
            ElemTypeReal increase = CalcRectVolume(CombineRect(rect, current)) - area;
            if (index == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
                best = index;
                bestArea = area;
                bestIncrease = increase;
            }
        }
        return best;
    }

    void SplitNode(Node* node, Branch const& branch, Node** newNode) {
        PartitionVars vars;
        GetBranches(node, branch, vars);
        ChoosePartition(vars);
        *newNode = allocNode();
        (*newNode)->level = node->level;
        node->count = 0;
        LoadNodes(node, *newNode, vars);
    }

    void GetBranches(Node const* node, Branch const& branch, PartitionVars& vars) const {
        for (int index = 0; index < MaxNodes; index++)
            vars.branchBuf[index] = node->branch[index];
        vars.branchBuf[MaxNodes] = branch;
        vars.coverSplit = vars.branchBuf[0].rect;
        for (int index = 1; index < MaxNodes + 1; index++)
            vars.coverSplit = CombineRect(vars.coverSplit, vars.branchBuf[index].rect);
        vars.coverSplitArea = CalcRectVolume(vars.coverSplit);
    }

    void ChoosePartition(PartitionVars& vars) const {
        for (int index = 0; index < vars.total; index++)
            vars.partition[index] = PartitionVars::notTaken;
        PickSeeds(vars);
        int const limit = vars.total - vars.minFill;
        while (vars.count[0] + vars.count[1] < vars.total && vars.count[0] < limit && vars.count[1] < limit) {
            bool haveCandidate = false;
            ElemTypeReal biggestDiff = 0;
            int chosen = 0;
            int betterGroup = 0;
            for (int index = 0; index < vars.total; index++) {
                if (vars.partition[index] != PartitionVars::notTaken)
                    continue;
                Rect const& current = vars.branchBuf[index].rect;
                ElemTypeReal growth0 = CalcRectVolume(CombineRect(current, vars.cover[0])) - vars.area[0];
                ElemTypeReal growth1 = CalcRectVolume(CombineRect(current, vars.cover[1])) - vars.area[1];
                ElemTypeReal diff = growth1 - growth0;
                int group = 0;
                if (!(diff >= 0)) {
                    group = 1;
                    diff = -diff;
                }
                if (!haveCandidate || diff > biggestDiff) {
                    haveCandidate = true;
                    biggestDiff = diff;
                    chosen = index;
                    betterGroup = group;
                } else if (diff == biggestDiff && vars.count[group] < vars.count[betterGroup]) {
                    chosen = index;
                    betterGroup = group;
                }
            }
            Classify(chosen, betterGroup, vars);
        }
        if (vars.count[0] + vars.count[1] < vars.total) {
            int group = vars.count[0] >= limit ? 1 : 0;
            for (int index = 0; index < vars.total; index++)
                if (vars.partition[index] == PartitionVars::notTaken)
                    Classify(index, group, vars);
        }
    }

    // The pair that would waste the most volume together seeds the two groups; the first such
    // pair in index order wins ties.
    void PickSeeds(PartitionVars& vars) const {
        ElemTypeReal area[MaxNodes + 1];
        for (int index = 0; index < vars.total; index++)
            area[index] = CalcRectVolume(vars.branchBuf[index].rect);
        int seed0 = 0;
        int seed1 = 1;
        ElemTypeReal worst = 0;
        bool first = true;
        for (int a = 0; a < vars.total - 1; a++) {
            for (int b = a + 1; b < vars.total; b++) {
                Rect oneRect = CombineRect(vars.branchBuf[a].rect, vars.branchBuf[b].rect);
                ElemTypeReal waste = CalcRectVolume(oneRect) - area[a] - area[b];
                if (first || waste > worst) {
                    first = false;
                    worst = waste;
                    seed0 = a;
                    seed1 = b;
                }
            }
        }
        Classify(seed0, 0, vars);
        Classify(seed1, 1, vars);
    }

    void Classify(int index, int group, PartitionVars& vars) const {
        vars.partition[index] = group;
        if (vars.count[group] == 0)
            vars.cover[group] = vars.branchBuf[index].rect;
        else
            vars.cover[group] = CombineRect(vars.branchBuf[index].rect, vars.cover[group]);
        vars.area[group] = CalcRectVolume(vars.cover[group]);
        vars.count[group]++;
    }

    void LoadNodes(Node* nodeA, Node* nodeB, PartitionVars const& vars) {
        Node* targets[2] = {nodeA, nodeB};
        for (int index = 0; index < vars.total; index++) {
            bool split = AddBranch(vars.branchBuf[index], targets[vars.partition[index]], nullptr);
            assert(!split);
            (void)split;
        }
    }

    // A singly linked list of nodes taken out of the tree while removing, newest first.
    struct ListNode {
        ListNode* next;
        Node* node;
    };

    void RemoveRect(Rect const& rect, DataType const& data) {
        ListNode* reinsertList = nullptr;
        if (!RemoveRectRec(rect, data, root, &reinsertList)) {
            while (reinsertList) {
                Node* eliminated = reinsertList->node;
                for (int index = 0; index < eliminated->count; index++)
                    InsertRect(eliminated->branch[index], eliminated->level);
                ListNode* done = reinsertList;
                reinsertList = reinsertList->next;
                freeNode(eliminated);
                delete done;
            }
            if (root->count == 1 && root->isInternalNode()) {
                Node* child = root->branch[0].child;
                freeNode(root);
                root = child;
            }
        }
    }

    // False when the entry was found and removed below `node`.
    bool RemoveRectRec(Rect const& rect, DataType const& data, Node* node, ListNode** reinsertList) {
        if (node->isInternalNode()) {
            for (int index = 0; index < node->count; index++) {
                if (!Overlap(rect, node->branch[index].rect))
                    continue;
                if (!RemoveRectRec(rect, data, node->branch[index].child, reinsertList)) {
                    if (node->branch[index].child->count >= MinNodes) {
                        node->branch[index].rect = NodeCover(node->branch[index].child);
                    } else {
                        *reinsertList = new ListNode{*reinsertList, node->branch[index].child};
                        DisconnectBranch(node, index);
                    }
                    return false;
                }
            }
            return true;
        }
        for (int index = 0; index < node->count; index++) {
            if (node->branch[index].data == data) {
                DisconnectBranch(node, index);
                return false;
            }
        }
        return true;
    }

    // The node's last branch moves into the freed slot.
    static void DisconnectBranch(Node* node, int index) {
        node->branch[index] = node->branch[node->count - 1];
        node->count--;
    }

    // False when the callback asked to stop.
    template <typename Callback>
    static bool searchNode(Node const* node, Rect const& rect, int& found, Callback& callback) {
        if (node->isInternalNode()) {
            // Ask for every child that will be visited before descending into the first, so
            // that their cache misses overlap.
            int hits[MaxNodes];
            int hitCount = 0;
            for (int index = 0; index < node->count; index++) {
                if (Overlap(rect, node->branch[index].rect)) {
                    hits[hitCount++] = index;
                    prefetchNode(node->branch[index].child);
                }
            }
            for (int hit = 0; hit < hitCount; hit++)
                if (!searchNode(node->branch[hits[hit]].child, rect, found, callback))
                    return false;
            return true;
        }
        for (int index = 0; index < node->count; index++) {
            if (Overlap(rect, node->branch[index].rect)) {
                found++;
                if (!callback(node->branch[index].data))
                    return false;
            }
        }
        return true;
    }

    static void prefetchNode(Node const* node) {
        auto const* bytes = reinterpret_cast<char const*>(node);
        for (size_t offset = 0; offset < sizeof(Node); offset += 64)
            __builtin_prefetch(bytes + offset);
    }

    Node* root;
    // The volume of the unit sphere in three dimensions, as the constant 4.188790 (4 pi / 3).
    ElemTypeReal unitSphereVolume = static_cast<ElemTypeReal>(4.188790f);
};

} // namespace qvl::bricks::reference
