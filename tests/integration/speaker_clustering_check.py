"""The speaker host's clustering: its fast average linkage merges as the plain algorithm does.

Run with the project's Python environment: speaker_clustering_check.py <engine_host folder>.
The dendrogram keeps each row's best pair and looks again only where a merge changed it; a row
that was not looked at when it should have been merges a wrong pair, which only shows against
the plain search over all pairs.
"""
import sys
import unittest

import numpy as np

sys.path.insert(0, sys.argv.pop(1))

import speakers  # noqa: E402


def plain_average_linkage(points):
    """The merges (as sets of points) of average linkage, searching every pair of clusters."""
    clusters = [[i] for i in range(len(points))]
    similarity = points @ points.T
    merges = []
    while len(clusters) > 1:
        best, pair = -np.inf, None
        for a in range(len(clusters)):
            for b in range(a + 1, len(clusters)):
                value = similarity[np.ix_(clusters[a], clusters[b])].mean()
                if value > best:
                    best, pair = value, (a, b)
        a, b = pair
        merges.append(frozenset(clusters[a] + clusters[b]))
        clusters[a] = clusters[a] + clusters[b]
        del clusters[b]
    return merges


class Clustering(unittest.TestCase):
    def test_the_dendrogram_merges_as_the_plain_search_does(self):
        rng = np.random.default_rng(11)
        for voices, points in ((1, 40), (3, 60), (6, 90)):
            with self.subTest(voices=voices):
                centres = speakers.normalized(rng.normal(size=(voices, 32)))
                x = speakers.normalized(centres[rng.integers(voices, size=points)] + 0.6 * rng.normal(size=(points, 32)))
                tree = speakers.Dendrogram(x.astype(np.float32), np.ones(points))
                ours = [frozenset(tree.points_of(points + k)) for k in range(points - 1)]
                self.assertEqual(ours, plain_average_linkage(x.astype(np.float32).astype(np.float64)))
                self.assertEqual(tree.counts[tree.root], points)


if __name__ == "__main__":
    unittest.main()
