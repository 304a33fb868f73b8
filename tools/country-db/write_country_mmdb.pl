#!/usr/bin/perl
# Writes the country MaxMind DB from "CIDR<TAB>CC" lines (as printed by country-db-ranges).
#
# Usage: write_country_mmdb.pl RANGES.tsv OUTPUT.mmdb
#
# Each record is { country => { iso_code => "CC" } }, so readers find the code under the
# standard path country/iso_code. The tree is IPv6 with IPv4 in ::/96 and the
# IPv4-mapped, Teredo and 6to4 networks aliased to it. The output is written to a
# temporary file and renamed, so a failed run never leaves a partial database behind.
use strict;
use warnings;

use File::Basename qw(dirname);
use File::Temp qw(tempfile);
use MaxMind::DB::Writer::Tree;

die "usage: $0 RANGES.tsv OUTPUT.mmdb\n" unless @ARGV == 2;
my ( $ranges_path, $output_path ) = @ARGV;

my %types = (
    country  => 'map',
    iso_code => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'Orvan-Country',
    languages             => ['en'],
    description           => {
        en => 'Country codes converted from the GeoLite legacy country data '
            . '(Debian geoip-database). This product includes GeoLite data created '
            . 'by MaxMind, available from http://maxmind.com/',
    },
    map_key_type_callback => sub { $types{ $_[0] } // die "no type for key $_[0]\n" },
    alias_ipv6_to_ipv4    => 1,
    # Private, loopback and other reserved networks get no record (the source has none
    # for them either).
    remove_reserved_networks => 1,
);
# Reproducible output when the build asks for it (the writer's own test hook).
if ( defined $ENV{SOURCE_DATE_EPOCH} && $tree->can('_set_build_epoch') ) {
    $tree->_set_build_epoch( 0 + $ENV{SOURCE_DATE_EPOCH} );
}

my %records;    # one data structure per country
my $count = 0;
open my $in, '<', $ranges_path or die "cannot read $ranges_path: $!\n";
while ( my $line = <$in> ) {
    chomp $line;
    next if $line eq q{};
    my ( $network, $code ) = split /\t/, $line;
    die "$ranges_path:$.: bad line '$line'\n"
        unless defined $code && $code =~ /\A[A-Z]{2}\z/ && $network =~ m{/};
    my $record = $records{$code} //= { country => { iso_code => $code } };
    $tree->insert_network( $network, $record );
    ++$count;
}
close $in or die "cannot read $ranges_path: $!\n";
die "$ranges_path: no networks\n" unless $count;

my ( $fh, $tmp ) = tempfile( '.Country-XXXXXX', DIR => dirname($output_path), UNLINK => 0 );
binmode $fh;
eval {
    $tree->write_tree($fh);
    close $fh or die "cannot write $tmp: $!\n";
    chmod 0666 & ~umask, $tmp or die "cannot chmod $tmp: $!\n";
    rename $tmp, $output_path or die "cannot rename $tmp to $output_path: $!\n";
    1;
} or do {
    my $error = $@;
    unlink $tmp;
    die $error;
};
printf STDERR "write_country_mmdb: %d networks, %d countries -> %s\n", $count,
    scalar keys %records, $output_path;
